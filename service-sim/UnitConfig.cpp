/*
 * Turns the text of a unit file into a UnitConfig and expands the variables of its command. Load
 * checks the name, then the file, then makes one pass over the joined lines; ExecStart= goes
 * through SplitCommandLine before ExpandSpecifiers, so text that a specifier brings in is not
 * split again. The first setting that cannot be used ends the pass through BadSetting.
 * ExpandEnvironment is not part of loading: it works on words already split, with the environment
 * its caller gives, so execStart still holds $NAME as written.
 */
#include "service-sim/UnitConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Load compares the size before it reads, because the whole file is then held in memory; a file of
// exactly this size is still read.
constexpr qint64 kMaxUnitFileBytes = 1024 * 1024;

// Only these four characters separate words; a no-break space, for example, stays part of its
// word.
bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// A time span as systemd writes it: "90", "90s", "500ms", "1min 30s", "infinity". -2 when unreadable.
qint64 ParseTimeSpanMs(const QString& text)
{
    const QString value = text.trimmed();
    if (value == QLatin1String("infinity"))
        return -1;
    // Matches one number with its unit at the start of the remaining text. Units are lower case
    // only: "5S" matches as a bare 5, then the "S" left over matches nothing and gives -2.
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*([a-z]*)"));
    // Factors to milliseconds. The null string in the seconds row equals an empty capture, so a
    // bare "90" becomes 90 * 1000 = 90000.
    static const QList<QPair<QStringList, double>> units = {
        {{QStringLiteral("us"), QStringLiteral("usec")}, 0.001},
        {{QStringLiteral("ms"), QStringLiteral("msec")}, 1},
        {{QString(), QStringLiteral("s"), QStringLiteral("sec"), QStringLiteral("second"), QStringLiteral("seconds")},
            1000},
        {{QStringLiteral("m"), QStringLiteral("min"), QStringLiteral("minute"), QStringLiteral("minutes")}, 60000},
        {{QStringLiteral("h"), QStringLiteral("hr"), QStringLiteral("hour"), QStringLiteral("hours")}, 3600000},
    };
    // Without this test the loop would not run and an empty value would come out as 0 ms.
    if (value.isEmpty())
        return -2;
    double total = 0;
    int position = 0;
    // Each match takes at least one digit, so the position moves on every round; text left after
    // 16 parts is refused below.
    for (int parts = 0; position < value.size() && parts < 16; ++parts) {
        const QRegularExpressionMatch match = part.match(value.mid(position));
        if (!match.hasMatch())
            return -2;
        double factor = -1;
        for (const auto& unit : units)
            if (unit.first.contains(match.captured(2)))
                factor = unit.second;
        if (factor < 0)
            return -2;
        // For "1min 30s" the first round adds 60000 and moves on by 4, the second takes " 30s",
        // adds 30000 and reaches the end: 90000.
        total += match.captured(1).toDouble() * factor;
        position += match.capturedLength(0);
    }
    // The upper bound also keeps the sum well inside the range of qint64 for the cast.
    if (position < value.size() || total > 1e12)
        return -2;
    // The cast drops fractions of a millisecond, so "500us" gives 0.
    return qint64(total);
}

// Expands the specifiers the stand-in knows in one word: %% %n %N %p %i.
bool ExpandSpecifiers(const QString& word, const QString& unitName, QString* expanded, QString* error)
{
    // Cut at the last dot: "a.b.service" gives "a.b". Load has checked the name by then, so there
    // is a dot.
    const QString prefix = unitName.left(unitName.lastIndexOf(QLatin1Char('.')));
    expanded->clear();
    for (int i = 0; i < word.size(); ++i) {
        if (word[i] != QLatin1Char('%')) {
            expanded->append(word[i]);
            continue;
        }
        // A % at the end of the word gives a null character, which fits no specifier and so ends
        // in the error branch.
        const QChar kind = i + 1 < word.size() ? word[i + 1] : QChar();
        ++i;
        if (kind == QLatin1Char('%'))
            expanded->append(QLatin1Char('%'));
        else if (kind == QLatin1Char('n'))
            expanded->append(unitName);
        else if (kind == QLatin1Char('N') || kind == QLatin1Char('p'))
            expanded->append(prefix);
        else if (kind == QLatin1Char('i'))
            ; // not a template: no instance
        else {
            *error = QStringLiteral("specifier %%%1 is not supported by service-sim").arg(kind);
            return false;
        }
    }
    return true;
}

// Works on a copy of what was read so far, so the result keeps the settings before the failing
// line and the fragmentPath.
UnitConfig BadSetting(UnitConfig config, const QString& why)
{
    config.loadState = QStringLiteral("bad-setting");
    config.loadError = why;
    return config;
}

} // namespace

// Goes through the text once with two pieces of state: the open quote (null outside quotes) and
// whether a word has begun. Quotes do not end a word, so a"b c"d is the one word "ab cd". On
// failure `words` may already hold the words completed before the error.
bool SplitCommandLine(const QString& text, QStringList* words, QString* error)
{
    words->clear();
    QString word;
    // Kept apart from word.isEmpty() so that "" yields an empty word instead of none.
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quote.isNull() && IsBlank(c)) {
            if (inWord)
                words->append(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // Only the character that opened the quote closes it; the apostrophe in "it's" is ordinary
        // text.
        if (!quote.isNull() && c == quote) {
            quote = QChar();
            continue;
        }
        if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\''))) {
            quote = c;
            continue;
        }
        // Backslashes are read as escapes inside both kinds of quotes as well as outside.
        if (c != QLatin1Char('\\')) {
            word.append(c);
            continue;
        }
        if (++i >= text.size()) {
            *error = QStringLiteral("a backslash ends the line");
            return false;
        }
        const char escape = text[i].toLatin1();
        switch (escape) {
        case 'a':
            word.append(QLatin1Char('\a'));
            break;
        case 'b':
            word.append(QLatin1Char('\b'));
            break;
        case 'f':
            word.append(QLatin1Char('\f'));
            break;
        case 'n':
            word.append(QLatin1Char('\n'));
            break;
        case 'r':
            word.append(QLatin1Char('\r'));
            break;
        case 't':
            word.append(QLatin1Char('\t'));
            break;
        case 'v':
            word.append(QLatin1Char('\v'));
            break;
        // Appended directly, so this space does not separate words.
        case 's':
            word.append(QLatin1Char(' '));
            break;
        case '\\':
        case '"':
        case '\'':
            word.append(text[i]);
            break;
        case 'x': {
            bool ok = false;
            // `i` is on the x here. A single digit would convert too, hence the separate length
            // test; zero is refused because a NUL would end the argument early when the program is
            // started. \x41 gives "A".
            const uint code = text.mid(i + 1, 2).toUInt(&ok, 16);
            if (!ok || text.mid(i + 1, 2).size() != 2 || code == 0) {
                *error = QStringLiteral("\\x needs two hexadecimal digits, not 00");
                return false;
            }
            word.append(QChar(code));
            // Leaves `i` on the second digit; the loop's own increment steps past it.
            i += 2;
            break;
        }
        default:
            *error = QStringLiteral("unknown escape \\%1").arg(text[i]);
            return false;
        }
    }
    if (!quote.isNull()) {
        *error = QStringLiteral("a quote is not closed");
        return false;
    }
    // The last word has no blank after it to complete it.
    if (inWord)
        words->append(word);
    return true;
}

QStringList ExpandEnvironment(const QStringList& words, const QProcessEnvironment& environment)
{
    // Anchored at both ends: $NAME within a longer word, as in a$B, is left as it is.
    static const QRegularExpression whole(QStringLiteral("^\\$([A-Za-z_][A-Za-z0-9_]*)$"));
    // Matches are taken from left to right, so in $${HOME} the two dollars go first and the result
    // is the literal ${HOME}.
    static const QRegularExpression braced(QStringLiteral("\\$\\{([A-Za-z_][A-Za-z0-9_]*)\\}|\\$\\$"));
    QStringList expanded;
    for (const QString& word : words) {
        const QRegularExpressionMatch match = whole.match(word);
        if (match.hasMatch()) {
            // An unset or blank variable splits into no parts and so adds no word at all.
            expanded << environment.value(match.captured(1))
                            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            continue;
        }
        QString result;
        int last = 0;
        // The search runs over the original word, so a ${NAME} inside an inserted value is not
        // expanded again.
        QRegularExpressionMatchIterator it = braced.globalMatch(word);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            result += word.mid(last, m.capturedStart() - last);
            result += m.captured(0) == QLatin1String("$$") ? QStringLiteral("$") : environment.value(m.captured(1));
            last = m.capturedEnd();
        }
        // Adds the text after the last match, which is the whole word when there was none.
        expanded << result + word.mid(last);
    }
    return expanded;
}

// The permitted characters do not include a slash, so Load can join a valid name to the directory
// without it naming another one.
bool IsValidUnitName(const QString& name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9:_.\\\\@-]+\\.[a-z]+$"));
    return name.size() <= 255 && valid.match(name).hasMatch() && !name.startsWith(QLatin1Char('.'));
}

UnitConfig UnitConfig::Load(const QString& unitDir, const QString& unitName)
{
    // Starts out as "not-found", so the first return below only has to add the reason.
    UnitConfig config;
    const QString path = QDir(unitDir).filePath(unitName);
    const QFileInfo info(path);
    if (!IsValidUnitName(unitName) || !info.exists()) {
        config.loadError = QStringLiteral("Unit %1 not found.").arg(unitName);
        return config;
    }
    // Set from here on, so masked, unreadable and badly set units also tell which file they came
    // from.
    config.fragmentPath = path;
    // Must come before the isFile() test: /dev/null is not a regular file, and a link to it would
    // otherwise be reported as "error".
    if (info.symLinkTarget() == QLatin1String("/dev/null") || (info.isFile() && info.size() == 0)) {
        config.loadState = QStringLiteral("masked");
        config.loadError = QStringLiteral("Unit %1 is masked.").arg(unitName);
        return config;
    }
    QFile file(path);
    if (!info.isFile() || info.size() > kMaxUnitFileBytes || !file.open(QIODevice::ReadOnly)) {
        config.loadState = QStringLiteral("error");
        config.loadError = QStringLiteral("Unit file %1 cannot be read.").arg(path);
        return config;
    }
    const QStringList rawLines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));

    QString section;
    // Counts the commands since the last reset and is judged after the loop, since a later empty
    // ExecStart= can still take earlier ones back.
    int execStarts = 0;
    QString pending;
    for (int n = 0; n < rawLines.size(); ++n) {
        QString line = pending + rawLines[n];
        pending.clear();
        // Tested before trimming, so a blank after the backslash prevents the joining. On the last
        // line there is nothing to join and the backslash stays.
        if (line.endsWith(QLatin1Char('\\')) && n + 1 < rawLines.size()) {
            line.chop(1);
            pending = line + QLatin1Char(' ');
            continue;
        }
        // Also removes the carriage return of files with CRLF line ends.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        // The first equals sign divides, so Environment=A=B has the value "A=B". A result of 0
        // means an empty key and is refused like a missing sign.
        const int equals = line.indexOf(QLatin1Char('='));
        // For a joined setting the number reported is that of its last line.
        if (equals <= 0)
            return BadSetting(config, QStringLiteral("line %1 is not KEY=VALUE").arg(n + 1));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();

        if (section == QLatin1String("Unit") && key == QLatin1String("Description")) {
            config.description = value;
        } else if (section != QLatin1String("Service")) {
            continue; // [Install] and the rest of [Unit] mean nothing to a stand-in without dependencies
        } else if (key == QLatin1String("Type")) {
            if (value != QLatin1String("simple") && value != QLatin1String("exec") && value != QLatin1String("notify"))
                return BadSetting(config, QStringLiteral("Type=%1 is not supported by service-sim").arg(value));
            config.type = value;
        } else if (key == QLatin1String("ExecStart")) {
            if (value.isEmpty()) { // an empty assignment resets the list
                // With ExecStart=/a, ExecStart= and ExecStart=/b in turn the count ends at 1 and
                // /b is the command.
                execStarts = 0;
                config.execStart.clear();
                continue;
            }
            QString command = value;
            // Cleared for each command, so that a "-" on an earlier one does not carry over.
            config.ignoreFailure = false;
            while (!command.isEmpty() && QStringLiteral("-@:+!").contains(command[0])) {
                if (command[0] != QLatin1Char('-'))
                    return BadSetting(
                        config, QStringLiteral("ExecStart= prefix %1 is not supported by service-sim").arg(command[0]));
                config.ignoreFailure = true;
                command.remove(0, 1);
            }
            QStringList words;
            QString error;
            if (!SplitCommandLine(command, &words, &error))
                return BadSetting(config, QStringLiteral("ExecStart=: %1").arg(error));
            for (QString& word : words) {
                QString expanded;
                if (!ExpandSpecifiers(word, unitName, &expanded, &error))
                    return BadSetting(config, QStringLiteral("ExecStart=: %1").arg(error));
                word = expanded;
            }
            // Checked after the expansion, so it judges the path that will really be used.
            if (words.isEmpty() || !QFileInfo(words[0]).isAbsolute())
                return BadSetting(config, QStringLiteral("ExecStart= needs an absolute program path"));
            config.execStart = words;
            ++execStarts;
        } else if (key == QLatin1String("Environment")) {
            if (value.isEmpty()) {
                config.environment.clear();
                continue;
            }
            QStringList assignments;
            QString error;
            if (!SplitCommandLine(value, &assignments, &error))
                return BadSetting(config, QStringLiteral("Environment=: %1").arg(error));
            for (const QString& assignment : assignments) {
                // "A=" passes and sets an empty value; "A" and "=b" do not.
                if (assignment.indexOf(QLatin1Char('=')) <= 0)
                    return BadSetting(config, QStringLiteral("Environment=: %1 is not NAME=VALUE").arg(assignment));
                config.environment << assignment;
            }
        } else if (key == QLatin1String("TimeoutStopSec") || key == QLatin1String("TimeoutSec")) {
            // Both keys write the same field, so the later line in the file wins. Infinity (-1) is
            // accepted here, unlike for RestartSec=.
            config.timeoutStopMs = ParseTimeSpanMs(value);
            if (config.timeoutStopMs < -1)
                return BadSetting(config, QStringLiteral("%1=%2 is not a time span").arg(key, value));
        } else if (key == QLatin1String("RestartSec")) {
            // Any negative result is refused, which includes the -1 for "infinity".
            config.restartMs = ParseTimeSpanMs(value);
            if (config.restartMs < 0)
                return BadSetting(config, QStringLiteral("RestartSec=%1 is not a time span").arg(value));
        } else if (key == QLatin1String("Restart")) {
            static const QStringList kinds
                = {QStringLiteral("no"), QStringLiteral("on-success"), QStringLiteral("on-failure"),
                    QStringLiteral("on-abnormal"), QStringLiteral("on-abort"), QStringLiteral("always")};
            if (!kinds.contains(value))
                return BadSetting(config, QStringLiteral("Restart=%1 is not supported by service-sim").arg(value));
            config.restart = value;
        } else if (key == QLatin1String("EnvironmentFile")) {
            // Only a warning: the unit still loads. Other unknown keys of the section are passed
            // over silently.
            qWarning("service-sim: %s: EnvironmentFile= is not supported, ignored", qPrintable(unitName));
        }
    }
    if (execStarts == 0)
        return BadSetting(config, QStringLiteral("Service has no ExecStart= setting. Refusing."));
    if (execStarts > 1)
        return BadSetting(config,
            QStringLiteral("Service has more than one ExecStart= setting, which is only "
                           "allowed for Type=oneshot services. Refusing."));
    config.loadState = QStringLiteral("loaded");
    return config;
}
