// The registry export file that holds the machine's keys on Linux.
#include "common/ManagerConfigStore.h"
#include "common/RegFile.h"
#include "tests/support/Strings.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The path is relative to HKEY_LOCAL_MACHINE, which root 0 stands for in the registry calls. A
// lookup in a parsed RegFile needs the hive name in front, as in concurrentWritersLoseNothing.
const QString kTestKey = QStringLiteral("Software\\Quenmark\\Korvan\\Test");

// Builds the four data bytes of a DWORD value, low byte first whatever the host's byte order: 7000
// (0x1b58) becomes 58 1b 00 00.
QByteArray Dword(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

// Truncates the file and writes it in place, so it can plant damaged content directly. A short
// write counts as failure. The file is closed before the caller goes on.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, just like an empty one. Comparing the result with
// non-empty bytes therefore also checks that the file is there.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the values under kTestKey through one open key: 0 or the first error.
std::uint32_t SetValues(MachineRegistry& registry, const QVector<RegFile::Value>& values)
{
    MachineRegistry::Key key = 0;
    // A failed create leaves no key to close, so the error goes straight back.
    if (const std::uint32_t error = registry.CreateKey(0, kTestKey, MachineRegistry::kAccessWrite, &key))
        return error;
    std::uint32_t result = 0;
    for (const RegFile::Value& value : values) {
        result = registry.SetValue(key, value.name, value.type,
            reinterpret_cast<const std::uint8_t*>(value.data.constData()), std::uint32_t(value.data.size()));
        if (result != 0)
            break;
    }
    // The key is closed after a failed set too, so the handle is released on both paths. The error
    // of the set wins over that of the close, because it came first.
    const std::uint32_t closed = registry.CloseKey(key); // the values are stored here
    return result != 0 ? result : closed;
}

// The value under kTestKey, read by a registry object of its own; type 0 when missing.
RegFile::Value GetValue(const QString& name)
{
    // A new object cannot answer from state that the writer's object holds. It finds the same file
    // through KORVAN_REGISTRY_FILE, which the calling test has set.
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    RegFile::Value value {name, 0, {}};
    MachineRegistry::Key key = 0;
    if (registry->OpenKey(0, kTestKey, MachineRegistry::kAccessRead, &key) != 0)
        return value;
    // Goes in as the buffer's capacity and comes back as the value's length, which is why the data
    // is cut to it below. A failed query of whatever cause is reported as type 0.
    std::uint32_t size = 4096;
    QByteArray data(int(size), '\0');
    if (registry->QueryValue(key, name, &value.type, reinterpret_cast<std::uint8_t*>(data.data()), &size) == 0)
        value.data = data.left(int(size));
    else
        value.type = 0;
    registry->CloseKey(key);
    return value;
}

// A writer process: sets `count` values of its own, one open key each.
int WriteValues(int writer, int count)
{
    // Created after the fork, so writers share no registry object and meet only at the file and
    // its lock. The result becomes the process's exit code.
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("w%1-%2").arg(writer).arg(i);
        // Each value has its own create and close and therefore its own store: 80 values give 80
        // chances to collide with the other writer. The number in the name is also the data, so
        // w1-5 must hold 5.
        if (SetValues(*registry, {{name, MachineRegistry::kTypeDword, Dword(quint32(i))}}) != 0)
            return 1;
    }
    return 0;
}

// Replacements of (renames onto) `name` and writes into it, seen by an inotify watch.
struct FileEvents {
    int replaced = 0;
    int writtenInPlace = 0;
};

// Empties the queue and counts what came since the previous call. The watch must be non-blocking:
// the loop ends when read finds nothing more and fails, where a blocking descriptor would wait
// forever.
FileEvents TakeEvents(int watch, const QString& name)
{
    FileEvents events;
    // The records are read through an inotify_event pointer, so the buffer needs that type's
    // alignment, which a plain char array does not promise.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(watch, buffer, sizeof buffer);
        if (length <= 0)
            return events;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events about the watched directory itself carry no name and have length 0. The
            // comparison also leaves out the lock file and anything else written beside the file
            // under test.
            if (event->len > 0 && QString::fromUtf8(event->name) == name) {
                if (event->mask & IN_MOVED_TO)
                    ++events.replaced;
                if (event->mask & IN_CLOSE_WRITE)
                    ++events.writtenInPlace;
            }
            // Records vary in length: the name follows the fixed part, and len includes its
            // padding. For "machine.reg", 12 bytes with the terminator are padded to 16, so the
            // step is 16 + 16 = 32.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace

// Tests of the parser and serializer alone, then of the registry and the settings store on top of
// them. A test that uses the registry sets KORVAN_REGISTRY_FILE to a path in its own temporary
// directory first and only then creates the registry object. The variable stays set afterwards,
// naming a directory that is gone, so a new test must set it again.
class TestRegFile : public QObject {
    Q_OBJECT

private slots:
    void roundTrip();
    void readsWhatTheRegistryEditorWrites();
    void rejects_data();
    void rejects();
    void unreadableFileIsNeverOverwritten_data();
    void unreadableFileIsNeverOverwritten();
    void keepsItsEncoding_data();
    void keepsItsEncoding();
    void controlCharactersReadBack_data();
    void controlCharactersReadBack();
    void unwritableNameIsRefused();
    void writtenFileIsAnExport();
    void ownerGroupAndModeSurvive();
    void groupIsOneReplace();
    void failedWriteIsReportedAtClose();
    void concurrentWritersLoseNothing();
    void refusedWriteIsAccessDenied();
};

void TestRegFile::roundTrip()
{
    RegFile file;
    RegFile::Key& key
        = file.Ensure(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Quenmark\\Korvan\\Менеджер защиты\\Log"));
    // String data is UTF-16LE with its terminator: four characters and a zero make 10 bytes. The
    // length is passed because QByteArray would otherwise stop at the first zero byte. The
    // backslash and the quote are the two characters that need escaping in the file.
    key.Set({QStringLiteral("Path"), MachineRegistry::kTypeSz, QByteArray("C\0:\0\\\0\"\0\0\0", 10)});
    key.Set({QStringLiteral("Lifetime"), MachineRegistry::kTypeDword, QByteArray("\x1e\0\0\0", 4)});
    QByteArray longList;
    // 240 bytes of text and 4 of terminators make 244. At two digits and a comma each, that is
    // over 700 characters of hex, so the value has to be continued over many lines.
    for (int i = 0; i < 60; ++i)
        longList += QByteArray("1\0.\0", 4);
    longList += QByteArray(4, '\0');
    key.Set({QStringLiteral("MonitoringAddrs"), MachineRegistry::kTypeMultiSz, longList});
    key.Set({QStringLiteral("Expand"), MachineRegistry::kTypeExpandSz, QByteArray("%\0T\0%\0\0\0", 8)});
    // The empty name is the key's default value, which an export writes as @.
    key.Set({QString(), MachineRegistry::kTypeBinary, QByteArray("\x01\xff", 2)});
    // A zero character inside the string: all 8 bytes must come back with the string type, not
    // just the part before the zero.
    key.Set({QStringLiteral("Embedded"), MachineRegistry::kTypeSz, QByteArray("a\0\0\0b\0\0\0", 8)});

    const QString text = file.Serialize();
    const std::optional<RegFile> back = RegFile::Parse(text);
    QVERIFY(back);
    // Looked up in lower case although it was created in mixed case: key names match without
    // regard to case, for Cyrillic letters as well as Latin ones.
    const RegFile::Key* read
        = back->Find(QStringLiteral("hkey_local_machine\\software\\quenmark\\korvan\\менеджер защиты\\log"));
    QVERIFY(read);
    // Equal counts, together with a match for each value below, rule out extra values as well as
    // lost ones.
    QCOMPARE(read->values.size(), key.values.size());
    for (const RegFile::Value& value : key.values) {
        const RegFile::Value* other = read->Find(value.name);
        QVERIFY(other);
        QCOMPARE(other->type, value.type);
        QCOMPARE(other->data, value.data);
    }
    // Without the C++ escapes the line is "Path"="C:\\\"": the backslash is doubled and the quote
    // has a backslash before it.
    QVERIFY(text.contains(QLatin1String("\"Path\"=\"C:\\\\\\\"\"")));
    QVERIFY(text.contains(QLatin1String("\"Lifetime\"=dword:0000001e")));
    // Applies to continuation lines too, so the 244-byte list must have been broken up.
    for (const QString& line : text.split(QLatin1String("\r\n")))
        QVERIFY2(line.size() < 80, qPrintable(line));
}

void TestRegFile::readsWhatTheRegistryEditorWrites()
{
    // The byte-order mark is still the first character here, so Parse itself has to accept it in
    // front of the header. The hex value runs over two lines, joined by the backslash at the end
    // of the first.
    const QString text = QStringLiteral("\xFEFFWindows Registry Editor Version 5.00\r\n\r\n"
                                        "; comment\r\n"
                                        "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n"
                                        "\"A\"=dword:00000007\r\n"
                                        "\"B\"=hex(7):31,00,2e,00,\\\r\n"
                                        "  00,00,00,00\r\n"
                                        "@=\"default\"\r\n");
    const std::optional<RegFile> file = RegFile::Parse(text);
    QVERIFY(file);
    const RegFile::Key* key = file->Find(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\X"));
    QVERIFY(key);
    // Stored as "A" and found as "a": value names ignore case as well.
    QCOMPARE(key->Find(QStringLiteral("a"))->data, QByteArray("\x07\0\0\0", 4));
    QCOMPARE(key->Find(QStringLiteral("B"))->type, MachineRegistry::kTypeMultiSz);
    // Four bytes from each of the two lines, with the indentation of the second line skipped.
    QCOMPARE(key->Find(QStringLiteral("B"))->data, QByteArray("1\0.\0\0\0\0\0", 8));
    QCOMPARE(key->Find(QString())->type, MachineRegistry::kTypeSz);
}

void TestRegFile::rejects_data()
{
    QTest::addColumn<QString>("text");
    // From the third row on the header is good, so the refusal must come from the lines after it.
    const QString header = QStringLiteral("Windows Registry Editor Version 5.00\n");
    QTest::newRow("no header") << "[HKEY_LOCAL_MACHINE\\X]\n";
    QTest::newRow("old header") << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n";
    QTest::newRow("value before any key") << header + QStringLiteral("\"A\"=dword:1\n");
    // The registry editor accepts this form and the value deletion below when it imports a file.
    // Here both make the whole text invalid instead of being passed over.
    QTest::newRow("key deletion") << header + QStringLiteral("[-HKEY_LOCAL_MACHINE\\X]\n");
    QTest::newRow("value deletion") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\n\"A\"=-\n");
    // Ten digits, where 32 bits hold at most eight.
    QTest::newRow("bad dword") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\n\"A\"=dword:1234567890\n");
    QTest::newRow("bad hex") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\n\"A\"=hex:1g\n");
    QTest::newRow("unterminated string") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\n\"A\"=\"abc\n");
    QTest::newRow("garbage line") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\nhello\n");
}

void TestRegFile::rejects()
{
    QFETCH(QString, text);
    QVERIFY(!RegFile::Parse(text));
}

void TestRegFile::unreadableFileIsNeverOverwritten_data()
{
    QTest::addColumn<QByteArray>("damaged");
    const QByteArray header = "Windows Registry Editor Version 5.00\r\n";
    const QByteArray key = "[HKEY_LOCAL_MACHINE\\Software\\Quenmark\\Korvan]\r\n";
    // Readable text with a missing bracket, so it fails as syntax. The rows below mostly hold
    // lines that would parse and fail on their bytes instead.
    QTest::newRow("cut key line") << header + "[HKEY_LOCAL_MACHINE\\Software\\Quenmark\n";
    // In UTF-8, e9 begins a three-byte sequence, and the letter after it cannot continue one. A
    // lenient decoder would put a replacement character there, and a save would then lose the
    // original byte.
    QTest::newRow("Latin-1 letter in a comment") << header + "; r\xe9sum\xe9\r\n" + key;
    QTest::newRow("Latin-1 letter in a string") << header + key + "\"Path\"=\"C:\\\\Journ\xe9\"\r\n";
    QTest::newRow("cut UTF-8 sequence") << header + key + "\"Path\"=\"\xd0\"\r\n";
    // c0 af is a two-byte form of the slash, which UTF-8 allows only as the single byte 2f.
    QTest::newRow("overlong encoding") << header + key + "\"Path\"=\"\xc0\xaf\"\r\n";
    // ed a0 80 would decode to U+D800, half of a surrogate pair, which is not allowed in UTF-8.
    QTest::newRow("encoded surrogate") << header + key + "\"Path\"=\"\xed\xa0\x80\"\r\n";
    // Zero is valid UTF-8, so decoding alone does not catch it. The length is given because the
    // literal would otherwise end at the zero.
    QTest::newRow("zero byte in a comment") << header + QByteArray("; a\0b\r\n", 7) + key;
    // The mark and the text have even lengths, and the single byte at the end leaves half a UTF-16
    // unit.
    QTest::newRow("UTF-16 of odd length") << QByteArray("\xff\xfe") + Utf16(QString::fromUtf8(header + key)) + "\n";
    // The text is ASCII, so every second byte is zero. Taken as UTF-8 the bytes are well formed,
    // and they must be refused all the same.
    QTest::newRow("UTF-16 without byte-order mark") << Utf16(QString::fromUtf8(header + key));
}

void TestRegFile::unreadableFileIsNeverOverwritten()
{
    QFETCH(QByteArray, damaged);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    QVERIFY(WriteFile(path, damaged));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    // Load normally writes missing groups back, so it is the first chance to overwrite the file.
    // It must fall back to the defaults and leave the damaged bytes alone.
    const ManagerSettings loaded = store.Load();
    QCOMPARE(loaded.tcpPort, quint16(5555));
    // The caller is told that the file is unreadable instead of having it replaced by fresh
    // settings. The comparison below shows that neither call changed a byte.
    QCOMPARE(store.Save(loaded), MachineRegistry::kErrorBadDatabase);
    QCOMPARE(ReadFile(path), damaged);
}

void TestRegFile::keepsItsEncoding_data()
{
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<bool>("utf16");
    QTest::newRow("UTF-16LE, as the registry editor exports") << QByteArray("\xff\xfe") << true;
    QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xef\xbb\xbf") << false;
    QTest::newRow("UTF-8") << QByteArray() << false;
}

void TestRegFile::keepsItsEncoding()
{
    QFETCH(QByteArray, mark);
    QFETCH(bool, utf16);
    // Used in both directions: it makes the file that is loaded, and later the bytes that the
    // saved text must equal.
    auto encode = [&](const QString& text) -> QByteArray { return mark + (utf16 ? Utf16(text) : text.toUtf8()); };
    const QString comment = QStringLiteral("; Порты задал администратор");
    const QString valueComment = QStringLiteral("; 7000, как на шлюзе");
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n") + comment
        + QStringLiteral("\r\n[HKEY_LOCAL_MACHINE\\Software\\Quenmark\\Korvan\\Менеджер защиты\\Service]\r\n")
        + valueComment + QStringLiteral("\r\n\"TcpPort\"=dword:00001b58\r\n");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    QVERIFY(WriteFile(path, encode(text)));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    ManagerSettings settings = store.Load(); // repairs the groups that are missing
    QCOMPARE(settings.tcpPort, quint16(7000));
    // Cyrillic letters, so the newly written value differs between the encodings too.
    settings.logPath = QStringLiteral("C:\\Журнал");
    QCOMPARE(store.Save(settings), 0u);

    const QByteArray bytes = ReadFile(path);
    QVERIFY(bytes.startsWith(mark));
    // The mark must be kept but not doubled: a writer that adds its own in front of a kept one
    // would fail here.
    QVERIFY(!bytes.mid(mark.size()).startsWith("\xef\xbb\xbf") && !bytes.mid(mark.size()).startsWith("\xff\xfe"));
    QString written;
    if (utf16) {
        QCOMPARE(bytes.size() % 2, 0);
        for (int i = mark.size(); i + 1 < bytes.size(); i += 2)
            written += QChar(qFromLittleEndian<quint16>(bytes.constData() + i));
    } else {
        written = QString::fromUtf8(bytes.constData() + mark.size(), bytes.size() - mark.size());
    }
    // In the UTF-8 cases a stray byte decodes to a replacement character, which encodes to other
    // bytes, so the comparison fails.
    QCOMPARE(encode(written), bytes); // all of it in the one encoding
    QVERIFY(written.startsWith(QLatin1String("Windows Registry Editor Version 5.00\r\n")));
    // Comments survive a save in their places, each directly above the line it stood over.
    QVERIFY(written.contains(comment + QStringLiteral("\r\n[HKEY_LOCAL_MACHINE\\Software")));
    QVERIFY(written.contains(valueComment + QStringLiteral("\r\n\"TcpPort\"=dword:00001b58\r\n")));
    // The original text had no such group, so this one was added in the file's own encoding.
    QVERIFY(written.contains(QStringLiteral("Менеджер защиты\\Log]")));
    QCOMPARE(store.Load().logPath, settings.logPath);
}

void TestRegFile::controlCharactersReadBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("line feed") << QStringLiteral("first\nsecond");
    QTest::newRow("carriage return at the end") << QStringLiteral("C:\\Logs\r");
    QTest::newRow("tab") << QStringLiteral("a\tb");
    QTest::newRow("escape sequence") << QStringLiteral("\x1b[0m");
    QTest::newRow("delete") << QStringLiteral("a\x7f");
    // This character and the line separator below count as line ends for some text readers, though
    // neither is a line feed or carriage return.
    QTest::newRow("next line") << QStringLiteral("a") + QChar(0x85) + QStringLiteral("b");
    QTest::newRow("line separator") << QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b");
    // Half a pair has no UTF-8 form, so it cannot simply be written as text. The pair in the next
    // row is U+1F600 and can be.
    QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    QTest::newRow("surrogate pair") << QStringLiteral("a") + QChar(0xD83D) + QChar(0xDE00);
    QTest::newRow("quote and backslash") << QStringLiteral("\"C:\\\"");
}

void TestRegFile::controlCharactersReadBack()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    const QByteArray sz = Utf16(text) + QByteArray(2, '\0');
    const QByteArray expandSz = Utf16(QStringLiteral("%TEMP%") + text) + QByteArray(2, '\0');
    // The plain values around the strings are the control: if a line break in the text reached the
    // file raw, the lines after it would no longer parse as they should.
    QCOMPARE(SetValues(*registry,
                 {{QStringLiteral("Before"), MachineRegistry::kTypeDword, Dword(1)},
                     {QStringLiteral("Text"), MachineRegistry::kTypeSz, sz},
                     {QStringLiteral("Expand"), MachineRegistry::kTypeExpandSz, expandSz},
                     {QStringLiteral("After"), MachineRegistry::kTypeDword, Dword(2)}}),
        0u);
    QCOMPARE(GetValue(QStringLiteral("Text")).type, MachineRegistry::kTypeSz);
    QCOMPARE(GetValue(QStringLiteral("Text")).data, sz);
    QCOMPARE(GetValue(QStringLiteral("Expand")).type, MachineRegistry::kTypeExpandSz);
    QCOMPARE(GetValue(QStringLiteral("Expand")).data, expandSz);
    QCOMPARE(GetValue(QStringLiteral("Before")).data, Dword(1));
    QCOMPARE(GetValue(QStringLiteral("After")).data, Dword(2));
    const QByteArray bytes = ReadFile(path);
    // Decoding and encoding again changes nothing only if the file is valid UTF-8, which the lone
    // surrogate puts to the test.
    QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);
}

void TestRegFile::unwritableNameIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    QCOMPARE(SetValues(*registry, {{QStringLiteral("Kept"), MachineRegistry::kTypeDword, Dword(1)}}), 0u);
    // A name has to fit on one line of the file. The error may come from the set or from the
    // close, since SetValues returns either.
    QVERIFY(SetValues(*registry, {{QStringLiteral("two\nlines"), MachineRegistry::kTypeDword, Dword(2)}}) != 0);
    MachineRegistry::Key key = 0;
    QVERIFY(
        registry->CreateKey(0, kTestKey + QStringLiteral("\\two\nlines"), MachineRegistry::kAccessWrite, &key) != 0);
    // The refused names did not cost the value stored before them, and the file still parses.
    QCOMPARE(GetValue(QStringLiteral("Kept")).data, Dword(1));
}

void TestRegFile::writtenFileIsAnExport()
{
    QTemporaryDir dir;
    // The directory "sub" does not exist yet, so the first write has to create it.
    const QString path = dir.filePath(QStringLiteral("sub/machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    // Loading without a file writes the default groups, which is what creates the file read below;
    // 0x15b3 there is the default port 5555.
    store.Load();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith(QLatin1String("Windows Registry Editor Version 5.00\r\n")));
    QVERIFY(
        text.contains(QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\Quenmark\\Korvan\\Менеджер защиты\\Service]")));
    QVERIFY(text.contains(QLatin1String("\"TcpPort\"=dword:000015b3")));
    QVERIFY(RegFile::Parse(text));

    // A save replaces the file (a link to the old one keeps the old text); nothing is left
    // beside it but the writers' lock.
    const QString oldLink = dir.filePath(QStringLiteral("old.reg"));
    // A hard link shares the inode. Writing in place would change the text seen through both
    // names, while a rename leaves the old text under this one.
    QCOMPARE(::link(path.toLocal8Bit().constData(), oldLink.toLocal8Bit().constData()), 0);
    ManagerSettings changed;
    changed.tcpPort = 6000;
    QCOMPARE(store.Save(changed), 0u);
    QCOMPARE(QString::fromUtf8(ReadFile(oldLink)), text);
    QVERIFY(QString::fromUtf8(ReadFile(path)).contains(QLatin1String("\"TcpPort\"=dword:00001770")));
    // Lists no temporary file left over from the replacement. entryList sorts by name, so the
    // order is fixed.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files),
        (QStringList {QStringLiteral("machine.reg"), QStringLiteral("machine.reg.lock")}));
}

void TestRegFile::ownerGroupAndModeSurvive()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    const QByteArray local = path.toLocal8Bit();
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    store.Load();
    QCOMPARE(::chmod(local.constData(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Only the superuser can give a file away. Owner and group then differ from those that a file
    // newly created by this process would get, so keeping them takes an explicit step.
    if (root)
        QCOMPARE(::chown(local.constData(), 65534, 65534), 0);
    struct stat before = {};
    QCOMPARE(::stat(local.constData(), &before), 0);
    // Held open, the old file keeps its inode number: a save replaces the file once per
    // group, and a freed number may otherwise come back for the last replacement.
    const int oldFile = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(oldFile >= 0);
    // A failed check returns from the test at once, and the guard closes the descriptor on that
    // path too.
    const auto closeOld = qScopeGuard([oldFile] { ::close(oldFile); });

    ManagerSettings changed;
    changed.tcpPort = 6000;
    QCOMPARE(store.Save(changed), 0u);
    struct stat after = {};
    QCOMPARE(::stat(local.constData(), &after), 0);
    // Shows that the file really was replaced. Without that, unchanged mode and owner would prove
    // nothing.
    QVERIFY(after.st_ino != before.st_ino);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    QCOMPARE(after.st_mode & 07777, mode_t(0640));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    if (!root)
        QSKIP("owner and group were checked unchanged only; changing them needs the superuser");
}

void TestRegFile::groupIsOneReplace()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    // Creates the file with all its groups before the watch starts, so that only the writes of the
    // save are counted.
    store.Load();

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // The directory is watched, not the file: a watch on the file would stay with the old inode
    // after the first rename and miss the later ones.
    QVERIFY(::inotify_add_watch(watch, dir.path().toLocal8Bit().constData(), IN_MOVED_TO | IN_CLOSE_WRITE) >= 0);
    ManagerSettings changed;
    // One setting is changed in each of the three groups, so each has something to store.
    changed.tcpPort = 6000;
    changed.searchPort = 24000;
    changed.logLifetime = 9;
    QCOMPARE(store.Save(changed), 0u);
    FileEvents events = TakeEvents(watch, QStringLiteral("machine.reg"));
    QCOMPARE(events.replaced, 3); // service, monitoring, log
    QCOMPARE(events.writtenInPlace, 0);

    // Values set through one key read back through another before the first is closed.
    MachineRegistry::Key writer = 0;
    MachineRegistry::Key reader = 0;
    QCOMPARE(registry->CreateKey(0, kTestKey, MachineRegistry::kAccessWrite, &writer), 0u);
    const QByteArray one = Dword(1);
    QCOMPARE(registry->SetValue(writer, QStringLiteral("One"), MachineRegistry::kTypeDword,
                 reinterpret_cast<const std::uint8_t*>(one.constData()), 4),
        0u);
    QCOMPARE(registry->OpenKey(0, kTestKey, MachineRegistry::kAccessRead, &reader), 0u);
    std::uint32_t type = 0;
    std::uint8_t data[4] = {};
    std::uint32_t size = sizeof data;
    // The pending value is visible through a second key of the same registry object although the
    // file does not hold it yet.
    QCOMPARE(registry->QueryValue(reader, QStringLiteral("One"), &type, data, &size), 0u);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(data), int(size)), one);
    QCOMPARE(registry->SetValue(writer, QStringLiteral("Two"), MachineRegistry::kTypeDword,
                 reinterpret_cast<const std::uint8_t*>(one.constData()), 4),
        0u);
    QCOMPARE(registry->CloseKey(reader), 0u);
    QCOMPARE(registry->CloseKey(writer), 0u);
    events = TakeEvents(watch, QStringLiteral("machine.reg"));
    ::close(watch);
    // Covers both closes: closing the reader writes nothing, and closing the writer stores both
    // values in a single replacement.
    QCOMPARE(events.replaced, 1);
    QCOMPARE(GetValue(QStringLiteral("One")).data, one);
    QCOMPARE(GetValue(QStringLiteral("Two")).data, one);
    QCOMPARE(store.Load().tcpPort, quint16(6000));
}

void TestRegFile::failedWriteIsReportedAtClose()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    MachineRegistry::Key key = 0;
    QCOMPARE(registry->CreateKey(0, kTestKey, MachineRegistry::kAccessWrite, &key), 0u);
    const QByteArray one = Dword(1);
    // Setting succeeds because the value is only held until the key is closed. A caller that
    // ignores the result of CloseKey would miss the failure.
    QCOMPARE(registry->SetValue(key, QStringLiteral("One"), MachineRegistry::kTypeDword,
                 reinterpret_cast<const std::uint8_t*>(one.constData()), 4),
        0u);
    // Another program damages the file before the key is closed.
    const QByteArray damaged = "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\r\n";
    QVERIFY(WriteFile(path, damaged));
    // Closing has to read the file again to merge the value into it, and the cut key line stops
    // it. The damaged text stays as the other program left it.
    QCOMPARE(registry->CloseKey(key), MachineRegistry::kErrorBadDatabase);
    QCOMPARE(ReadFile(path), damaged);
}

void TestRegFile::concurrentWritersLoseNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());

    // A writer killed while it held the lock does not hold up the others.
    const pid_t killed = ::fork();
    QVERIFY(killed >= 0);
    if (killed == 0) {
        // Must be the name that the registry uses for its lock: the file's path with ".lock"
        // added. The lock file itself remains after the child dies, but the kernel drops the lock
        // with the process.
        const int lock = ::open((path + QStringLiteral(".lock")).toLocal8Bit().constData(), O_RDWR | O_CREAT, 0644);
        if (lock >= 0 && ::flock(lock, LOCK_EX) == 0)
            ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    QCOMPARE(::waitpid(killed, &status, 0), killed);
    // The child exits normally with 1 if it could not take the lock, so being ended by a signal
    // proves that it held the lock when it died.
    QVERIFY(WIFSIGNALED(status));

    constexpr int kWriters = 2;
    constexpr int kValues = 80;
    // A starting gate: the children block on reading until the last write end is closed. Each
    // child therefore closes its own copy first, or its read would never see the end.
    int start[2];
    QCOMPARE(::pipe(start), 0);
    pid_t writers[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        writers[w] = ::fork();
        QVERIFY(writers[w] >= 0);
        if (writers[w] == 0) {
            ::close(start[1]);
            char go = 0;
            const bool started = ::read(start[0], &go, 1) == 0; // all start when the parent closes the pipe
            ::_exit(started ? WriteValues(w, kValues) : 2);
        }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t writer : writers) {
        QCOMPARE(::waitpid(writer, &status, 0), writer);
        QVERIFY(WIFEXITED(status));
        // 1 means that a value could not be stored, 2 that the gate did not open as expected.
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    const std::optional<RegFile> file = RegFile::Parse(QString::fromUtf8(ReadFile(path)));
    QVERIFY(file);
    const RegFile::Key* key = file->Find(QStringLiteral("HKEY_LOCAL_MACHINE\\") + kTestKey);
    QVERIFY(key);
    // 2 × 80 = 160 values. If a writer stored a copy read before the other's last replacement,
    // values would be missing here.
    QCOMPARE(key->values.size(), kWriters * kValues);
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            const RegFile::Value* value = key->Find(QStringLiteral("w%1-%2").arg(w).arg(i));
            QVERIFY2(value, qPrintable(QStringLiteral("w%1-%2").arg(w).arg(i)));
            QCOMPARE(value->data, Dword(quint32(i)));
        }
    }
}

void TestRegFile::refusedWriteIsAccessDenied()
{
    if (::geteuid() == 0)
        QSKIP("the superuser may write anything; this case runs again as an ordinary user");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    QCOMPARE(store.Save(ManagerSettings()), 0u);
    // Only the file is made read-only. The directory still allows a rename over it, so the refusal
    // must come from respecting the file's own permissions.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ManagerSettings changed;
    changed.tcpPort = 6000;
    QCOMPARE(store.Save(changed), MachineRegistry::kErrorAccessDenied);
    QCOMPARE(store.Load().tcpPort, quint16(5555)); // readable, and unchanged
}

QTEST_GUILESS_MAIN(TestRegFile)
#include "test_reg_file.moc"
