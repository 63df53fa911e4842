/*
 * Turns the text of a registry file into keys and values in memory and back, keeping comments,
 * value types and the encoding. FromBytes detects the encoding and hands the decoded text to
 * Parse, which fills the keys through Ensure and Set; ToBytes encodes what Serialize writes in the
 * way the file was read. Parsing is all or nothing: one line that is not understood rejects the
 * whole file. Key paths and value names compare without regard to case but keep the spelling first
 * seen.
 */
#include "common/RegFile.h"

#include "common/MachineRegistry.h"

#include <QStringList>
#include <QtEndian>

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
const QByteArray kUtf8Mark = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray kUtf16Mark = QByteArrayLiteral("\xFF\xFE");

// Low byte first whatever the host's byte order. `terminator` adds the two zero bytes that end a
// stored string; the text of a file is encoded without them.
QByteArray Utf16Bytes(const QString& text, bool terminator)
{
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (QChar unit : text) {
        bytes.append(char(unit.unicode() & 0xFF));
        bytes.append(char(unit.unicode() >> 8));
    }
    if (terminator)
        bytes.append(2, '\0');
    return bytes;
}

// A quoted string with \\ and \" escapes, starting at `text[at]` == '"'. Sets `end` to
// the position after the closing quote.
std::optional<QString> ParseQuoted(const QString& text, int at, int* end)
{
    QString result;
    for (int i = at + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            // The character after a backslash is taken as it is, whichever it is. A backslash at
            // the very end leaves the string open, an error like a missing closing quote.
            if (++i >= text.size())
                return std::nullopt;
            result += text.at(i);
        } else if (c == QLatin1Char('"')) {
            *end = i + 1;
            return result;
        } else {
            result += c;
        }
    }
    return std::nullopt;
}

QString Quote(const QString& text)
{
    QString quoted = text;
    // Backslashes are doubled first; in the other order the ones put before quotes would be
    // doubled too.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// No text at all is valid, empty data. An empty part, as after a trailing comma, is not a number
// and rejects the whole value.
std::optional<QByteArray> ParseHexBytes(const QString& text)
{
    QByteArray bytes;
    const QString compact = QString(text).remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    if (compact.isEmpty())
        return bytes;
    for (const QString& part : compact.split(QLatin1Char(','))) {
        bool ok = false;
        const uint byte = part.toUInt(&ok, 16);
        if (!ok || part.size() > 2)
            return std::nullopt;
        bytes.append(char(byte));
    }
    return bytes;
}

// The start of the text decides the form: quoted, "dword:", "hex:" or "hex(n):". Anything else
// fails, also the "-" with which a registry file asks for a value to be deleted.
std::optional<RegFile::Value> ParseData(const QString& data)
{
    RegFile::Value value;
    if (data.startsWith(QLatin1Char('"'))) {
        int end = 0;
        const std::optional<QString> text = ParseQuoted(data, 0, &end);
        // Only blanks may follow the closing quote.
        if (!text || !data.mid(end).trimmed().isEmpty())
            return std::nullopt;
        value.type = MachineRegistry::kTypeSz;
        value.data = Utf16Bytes(*text, true);
        return value;
    }
    if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
        const QString digits = data.mid(6).trimmed();
        bool ok = false;
        const uint number = digits.toUInt(&ok, 16);
        // The length is checked as well, because a longer number with leading zeros would still
        // fit 32 bits.
        if (!ok || digits.size() > 8)
            return std::nullopt;
        value.type = MachineRegistry::kTypeDword;
        value.data.resize(4);
        qToLittleEndian<quint32>(number, value.data.data());
        return value;
    }
    QString hex;
    if (data.startsWith(QLatin1String("hex:"), Qt::CaseInsensitive)) {
        value.type = MachineRegistry::kTypeBinary;
        hex = data.mid(4);
    } else if (data.startsWith(QLatin1String("hex("), Qt::CaseInsensitive)) {
        const int close = data.indexOf(QLatin1String("):"));
        bool ok = false;
        // The type stands between the brackets in hexadecimal: in "hex(7):" `close` is 5 and the
        // type is 7. Without "):", or with nothing between the brackets, `ok` stays false and the
        // value is rejected.
        value.type = close > 4 ? data.mid(4, close - 4).toUInt(&ok, 16) : 0;
        if (!ok)
            return std::nullopt;
        hex = data.mid(close + 2);
    } else {
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = ParseHexBytes(hex);
    if (!bytes)
        return std::nullopt;
    value.data = *bytes;
    return value;
}

// A code unit that survives a line of text unchanged: no control characters (C0, DEL, C1)
// and no line or paragraph separators. Surrogates are checked by the caller.
bool IsPlainUnit(ushort unit)
{
    return unit >= 0x20 && unit != 0x7F && (unit < 0x80 || unit > 0x9F) && unit != 0x2028 && unit != 0x2029;
}

// Plain units, surrogates only in pairs.
bool IsPlainText(const ushort* units, int count)
{
    for (int i = 0; i < count; ++i) {
        const ushort unit = units[i];
        // A pair is accepted as one and skipped together. A lone half has no UTF-8 form and would
        // be lost in writing.
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 >= count || !QChar::isLowSurrogate(units[i + 1]))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(unit) || !IsPlainUnit(unit)) {
            return false;
        }
    }
    return true;
}

// A string value that reads back the same as a quoted text: even length, one terminator
// at the end, and plain text before it. Anything else is written as hex(1).
bool IsPlainString(const RegFile::Value& value, QString* text)
{
    const QByteArray& data = value.data;
    if (value.type != MachineRegistry::kTypeSz || data.size() < 2 || data.size() % 2 != 0)
        return false;
    // The units before the terminator: 6 bytes give 2. Another zero among them is no plain unit,
    // so a string with two terminators is refused here.
    const int count = data.size() / 2 - 1;
    if (qFromLittleEndian<quint16>(data.constData() + 2 * count) != 0)
        return false;
    QVector<ushort> units(count);
    for (int i = 0; i < count; ++i)
        units[i] = qFromLittleEndian<quint16>(data.constData() + 2 * i);
    if (!IsPlainText(units.constData(), count))
        return false;
    *text = QString(reinterpret_cast<const QChar*>(units.constData()), count);
    return true;
}

// Tries the readable forms first and falls back to hex, which can hold any type and length; a
// dword value that is not 4 bytes long goes there too and keeps its bytes. `prefixLength` is the
// width already taken by the name and "=".
QString FormatData(const RegFile::Value& value, int prefixLength)
{
    QString text;
    if (IsPlainString(value, &text))
        return Quote(text);
    if (value.type == MachineRegistry::kTypeDword && value.data.size() == 4)
        return QStringLiteral("dword:%1")
            .arg(qFromLittleEndian<quint32>(value.data.constData()), 8, 16, QLatin1Char('0'));
    QString line = value.type == MachineRegistry::kTypeBinary ? QStringLiteral("hex:")
                                                              : QStringLiteral("hex(%1):").arg(value.type, 0, 16);
    // Wrapped like the registry editor does: lines under 80 characters, "\" at the end.
    int column = prefixLength + line.size();
    for (int i = 0; i < value.data.size(); ++i) {
        const QString byte = QStringLiteral("%1").arg(uchar(value.data.at(i)), 2, 16, QLatin1Char('0'));
        const bool more = i + 1 < value.data.size();
        line += byte;
        column += 2;
        if (more) {
            line += QLatin1Char(',');
            ++column;
            // At column 75 one more byte and its comma still fit, up to 78, and a backslash makes
            // 79. The new line starts at 2 for its indent. There is no break after the last byte,
            // as a trailing backslash would join the next line to this one.
            if (column > 75) {
                line += QLatin1String("\\\r\n  ");
                column = 2;
            }
        }
    }
    return line;
}

} // namespace

// Null when there is no such value. The pointer leads into `values`, so it should not be kept
// while the key is changed.
const RegFile::Value* RegFile::Key::Find(const QString& name) const
{
    for (const Value& value : values) {
        if (value.name.compare(name, Qt::CaseInsensitive) == 0)
            return &value;
    }
    return nullptr;
}

void RegFile::Key::Set(const Value& value)
{
    for (Value& existing : values) {
        // An existing value keeps its place and the spelling of its name, and takes over only the
        // type and data.
        if (existing.name.compare(value.name, Qt::CaseInsensitive) == 0) {
            existing.type = value.type;
            existing.data = value.data;
            return;
        }
    }
    values.append(value);
}

// Comments gather until a key or value takes them, and a value goes to the key named last. Only
// blank lines and comments may come before the header.
std::optional<RegFile> RegFile::Parse(const QString& input)
{
    QString text = input;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        // Lines may end with CR LF or with LF alone.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }

    RegFile file;
    bool headerSeen = false;
    Key* current = nullptr;
    QStringList comments; // kept with the key or value that follows them
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char(';'))) {
            comments.append(line);
            continue;
        }
        if (!headerSeen) {
            if (line != kHeader)
                return std::nullopt;
            headerSeen = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            // A section "[-...]" asks for a key to be deleted, which a RegFile cannot express, so
            // the file is rejected instead of being read as a key. The size check turns away "[]".
            if (!line.endsWith(QLatin1Char(']')) || line.startsWith(QLatin1String("[-")) || line.size() < 3)
                return std::nullopt;
            // A key named twice is continued, not doubled. The pointer is taken again at each key
            // line, as adding a key may move the others.
            current = &file.Ensure(line.mid(1, line.size() - 2));
            current->comments += comments;
            comments.clear();
            continue;
        }
        if (!current)
            return std::nullopt;
        // Hex data may go on over lines that end with a backslash.
        while (line.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
            line.chop(1);
            // Advancing `i` here uses the line up, so the outer loop does not read it again.
            line += lines.at(++i).trimmed();
        }
        QString name;
        int afterName = 0;
        if (line.startsWith(QLatin1Char('@'))) {
            afterName = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            const std::optional<QString> parsed = ParseQuoted(line, 0, &afterName);
            // An empty name stands for the default value, written as "@", so a quoted empty name
            // is refused and not taken for it.
            if (!parsed || parsed->isEmpty())
                return std::nullopt;
            name = *parsed;
        } else {
            return std::nullopt;
        }
        if (afterName >= line.size() || line.at(afterName) != QLatin1Char('='))
            return std::nullopt;
        std::optional<Value> value = ParseData(line.mid(afterName + 1).trimmed());
        if (!value)
            return std::nullopt;
        value->name = name;
        // The name is folded to one case so that the comments are found whatever its spelling;
        // Serialize folds it the same way.
        if (!comments.isEmpty())
            current->valueComments[name.toCaseFolded()] += comments;
        comments.clear();
        current->Set(*value);
    }
    if (!headerSeen)
        return std::nullopt;
    // Comments after the last value have nothing to belong to and are written at the end.
    file.m_closingComments = comments;
    return file;
}

// Keys and values come out in the order held, with a blank line before each key. The source's own
// blank lines and line wrapping are not kept, and each line ends with CR LF.
QString RegFile::Serialize() const
{
    const QLatin1String newLine("\r\n");
    QString text = kHeader + newLine;
    for (const Key& key : m_keys) {
        text += newLine;
        for (const QString& comment : key.comments)
            text += comment + newLine;
        text += QLatin1Char('[') + key.path + QLatin1Char(']') + newLine;
        for (const Value& value : key.values) {
            for (const QString& comment : key.valueComments.value(value.name.toCaseFolded()))
                text += comment + newLine;
            const QString name = value.name.isEmpty() ? QStringLiteral("@") : Quote(value.name);
            // The width counts the name as written, with quotes and escapes, plus 1 for "=".
            text += name + QLatin1Char('=') + FormatData(value, name.size() + 1) + newLine;
        }
    }
    if (!m_closingComments.isEmpty()) {
        text += newLine;
        for (const QString& comment : m_closingComments)
            text += comment + newLine;
    }
    return text + newLine;
}

std::optional<RegFile> RegFile::FromBytes(const QByteArray& bytes)
{
    Encoding encoding = Encoding::Utf8;
    QString text;
    if (bytes.startsWith(kUtf16Mark)) {
        encoding = Encoding::Utf16Le;
        const QByteArray body = bytes.mid(kUtf16Mark.size());
        // An odd count would leave half a code unit at the end.
        if (body.size() % 2 != 0)
            return std::nullopt;
        text.resize(body.size() / 2);
        for (int i = 0; i < text.size(); ++i)
            text[i] = QChar(qFromLittleEndian<quint16>(body.constData() + 2 * i));
    } else {
        QByteArray body = bytes;
        if (body.startsWith(kUtf8Mark)) {
            encoding = Encoding::Utf8WithMark;
            body.remove(0, kUtf8Mark.size());
        }
        // Valid UTF-8 is exactly what decodes and encodes back to the same bytes; anything
        // else would come back with replacement characters.
        text = QString::fromUtf8(body.constData(), body.size());
        if (text.toUtf8() != body)
            return std::nullopt;
    }
    if (text.contains(QChar(0)))
        return std::nullopt;
    std::optional<RegFile> file = Parse(text);
    // Parse sees only decoded text, so the encoding is noted here for ToBytes.
    if (file)
        file->m_encoding = encoding;
    return file;
}

QByteArray RegFile::ToBytes() const
{
    const QString text = Serialize();
    switch (m_encoding) {
    case Encoding::Utf16Le:
        return kUtf16Mark + Utf16Bytes(text, false);
    case Encoding::Utf8WithMark:
        return kUtf8Mark + text.toUtf8();
    case Encoding::Utf8:
        break;
    }
    return text.toUtf8();
}

// Quote escapes only backslashes and quotes, so a name with a line break or another control
// character would not read back the same. The empty name passes, as Serialize writes it as "@".
bool RegFile::IsWritableName(const QString& name)
{
    return IsPlainText(reinterpret_cast<const ushort*>(name.utf16()), name.size());
}

const RegFile::Key* RegFile::Find(const QString& path) const
{
    for (const Key& key : m_keys) {
        if (key.path.compare(path, Qt::CaseInsensitive) == 0)
            return &key;
    }
    return nullptr;
}

bool RegFile::HasKeyBelow(const QString& path) const
{
    // The added backslash keeps out the key itself and its neighbours: below A\B, the key A\B\C
    // counts but A\BC does not.
    const QString prefix = path + QLatin1Char('\\');
    for (const Key& key : m_keys) {
        if (key.path.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Returns the key of this path, or appends an empty one with the spelling given. Use the reference
// only until the next key is added.
RegFile::Key& RegFile::Ensure(const QString& path)
{
    for (Key& key : m_keys) {
        if (key.path.compare(path, Qt::CaseInsensitive) == 0)
            return key;
    }
    m_keys.append(Key {path, {}, {}, {}});
    return m_keys.last();
}
