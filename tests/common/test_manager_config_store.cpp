// The configuration store against the machine's registry: a registry file of the test's
// own on Linux, the real registry of the Wine prefix on Windows.
#include "common/ManagerConfigStore.h"
#include "tests/support/Strings.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

// Plants raw values in the registry, lets ManagerConfigStore load or save, then reads the raw
// values back, so both the returned settings and the bytes left behind are checked. Set and Get
// reach the registry through m_registry without the store, which allows wrong types and damaged
// data to be planted. The registry handle is made once and shared by the cases, while the stored
// settings are removed before every case and data row. A case therefore has to seed what it needs
// before it calls Load. The last case touches no registry and compares two settings objects in
// memory.
bool RemoveManagerSettings(const QString& rootKey);

namespace {

// One value as Get found it. Look at `exists` first: a missing key or value is reported there and
// not as a test failure.
struct Stored {
    bool exists = false;
    quint32 type = 0;
    QByteArray data;
};

// The bytes of a DWORD in the order the registry keeps them, lowest first, whatever the host's own
// order: Dword(5555) is B3 15 00 00.
QByteArray Dword(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

// A path of exactly `length` characters.
QString PathOfLength(const QString& start, int length)
{
    QString path = start;
    // The appended piece has 18 characters and the last one is cut to fit. From "C:" to 259 there
    // are 257 to fill: 14 whole pieces (252) and the first 5 characters of another. A start
    // already longer than `length` comes back unchanged.
    while (path.size() < length)
        path += QStringLiteral("\\Журналы менеджера").left(length - path.size());
    return path;
}

// "a\0b\0\0" for {"a", "b"}.
QByteArray MultiString(const QStringList& strings)
{
    // An empty list gives just the closing zero code unit, two bytes. An empty string inside the
    // list would look like its end, so the callers pass none.
    QByteArray bytes;
    for (const QString& text : strings)
        bytes += Utf16(text) + QByteArray(2, '\0');
    return bytes + QByteArray(2, '\0');
}

} // namespace

// The expected values are spelled out as types and bytes instead of being read back through the
// store, so an error made alike in its reading and its writing still shows.
class TestManagerConfigStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each test function and again before each data row, so the rows do
    // not see one another's values.
    void init();
    void firstLoadWritesTheDefaults();
    void repairs_data();
    void repairs();
    void bothIdentificationsKeepWindowsOnly();
    void monitoringAddresses();
    void addressListNotTouchedWhenUnused();
    void emptyAddressListIsOneZero();
    void saveWritesWhatLoadReads();
    void logPath_data();
    void logPath();
    void comparison_data();
    void comparison();

private:
    // Writes one value of a group exactly as given, creating the group's key if needed. A failed
    // check in here marks the case as failed but returns from Set alone; the caller goes on.
    void Set(const QString& group, const QString& name, quint32 type, const QByteArray& data);
    Stored Get(const QString& group, const QString& name);
    void SeedValidSettings();

    // Holds the registry file off Windows and is deleted with the test object.
    QTemporaryDir m_dir;
    std::unique_ptr<MachineRegistry> m_registry;
};

void TestManagerConfigStore::initTestCase()
{
    // Must come before the first init(): off Windows, RemoveManagerSettings takes the file's path
    // from this variable and returns false when it is empty.
    qputenv("KORVAN_REGISTRY_FILE", m_dir.filePath(QStringLiteral("machine.reg")).toUtf8());
    m_registry = CreateMachineRegistry();
}

void TestManagerConfigStore::init()
{
    // Nothing to remove counts as success, so this also passes before the first case, when no
    // settings have been stored yet.
    QVERIFY(RemoveManagerSettings(ManagerConfigStore::kRootKey));
}

void TestManagerConfigStore::Set(const QString& group, const QString& name, quint32 type, const QByteArray& data)
{
    MachineRegistry::Key key = 0;
    QCOMPARE(m_registry->CreateKey(
                 0, ManagerConfigStore::kRootKey + QLatin1Char('\\') + group, MachineRegistry::kAccessWrite, &key),
        0u);
    // Bytes that are not zero after the data: the Windows registry adds a terminator that a
    // string was given without when the next code unit in memory happens to be zero.
    const QByteArray padded = data + QByteArray(4, '\xff');
    // The size is that of `data`, not of `padded`: the four FF bytes lie behind the value in
    // memory and are not part of it.
    QCOMPARE(m_registry->SetValue(key, name, type, reinterpret_cast<const std::uint8_t*>(padded.constData()),
                 std::uint32_t(data.size())),
        0u);
    QCOMPARE(m_registry->CloseKey(key), 0u);
}

Stored TestManagerConfigStore::Get(const QString& group, const QString& name)
{
    Stored stored;
    MachineRegistry::Key key = 0;
    // A group that was not created is an ordinary answer here: the caller gets a Stored with
    // `exists` false.
    if (m_registry->OpenKey(
            0, ManagerConfigStore::kRootKey + QLatin1Char('\\') + group, MachineRegistry::kAccessRead, &key)
        != 0)
        return stored;
    // Goes in as the room in the buffer and comes out as the length of the value. The longest path
    // planted here, 338 characters with its terminator, takes 678 bytes.
    std::uint32_t size = 4096;
    QByteArray data(int(size), '\0');
    stored.exists
        = m_registry->QueryValue(key, name, &stored.type, reinterpret_cast<std::uint8_t*>(data.data()), &size) == 0;
    // Cut to the reported length, so that comparisons see missing terminators and odd lengths as
    // they are stored.
    stored.data = data.left(int(size));
    m_registry->CloseKey(key);
    return stored;
}

// A complete set of values that Load accepts. The ports, the interval, the path and the lifetime
// differ from the defaults, so a value that was reset instead of kept is noticed. The address list
// is switched off and not stored; cases that need it add it.
void TestManagerConfigStore::SeedValidSettings()
{
    const QString service = QStringLiteral("Service");
    Set(service, QStringLiteral("Enabled"), MachineRegistry::kTypeDword, Dword(1));
    Set(service, QStringLiteral("BroadcastPort"), MachineRegistry::kTypeDword, Dword(6000));
    Set(service, QStringLiteral("TcpPort"), MachineRegistry::kTypeDword, Dword(7000));
    Set(service, QStringLiteral("WindowsIdentification"), MachineRegistry::kTypeDword, Dword(0));
    Set(service, QStringLiteral("QuenIDIdentification"), MachineRegistry::kTypeDword, Dword(1));
    const QString monitoring = QStringLiteral("Monitoring");
    Set(monitoring, QStringLiteral("Enabled"), MachineRegistry::kTypeDword, Dword(1));
    Set(monitoring, QStringLiteral("SearchPort"), MachineRegistry::kTypeDword, Dword(23000));
    // The highest interval the cases show to be accepted: 600 is kept, while 601 is replaced by 20
    // in repairs().
    Set(monitoring, QStringLiteral("DatagramSendInterval"), MachineRegistry::kTypeDword, Dword(600));
    Set(monitoring, QStringLiteral("UseMonitoringAddrs"), MachineRegistry::kTypeDword, Dword(0));
    const QString log = QStringLiteral("Log");
    Set(log, QStringLiteral("Path"), MachineRegistry::kTypeSz, Utf16(QStringLiteral("C:\\Журнал")) + QByteArray(2, 0));
    Set(log, QStringLiteral("Lifetime"), MachineRegistry::kTypeDword, Dword(7));
}

// With nothing stored, Load has to do two things: return the defaults and write them, each with
// its proper type.
void TestManagerConfigStore::firstLoadWritesTheDefaults()
{
    ManagerConfigStore store(*m_registry);
    const ManagerSettings loaded = store.Load();
    QCOMPARE(loaded.tcpPort, quint16(5555));
    QCOMPARE(loaded.searchPort, quint16(22222));

    const struct {
        const char* group;
        const char* name;
        quint32 value;
    } dwords[] = {
        {"Service", "Enabled", 0},
        {"Service", "BroadcastPort", 5555},
        {"Service", "TcpPort", 5555},
        {"Service", "WindowsIdentification", 0},
        {"Service", "QuenIDIdentification", 0},
        {"Monitoring", "Enabled", 0},
        {"Monitoring", "SearchPort", 22222},
        {"Monitoring", "DatagramSendInterval", 20},
        {"Monitoring", "UseMonitoringAddrs", 0},
        {"Log", "Lifetime", 30},
    };
    for (const auto& d : dwords) {
        const Stored stored = Get(QString::fromUtf8(d.group), QString::fromUtf8(d.name));
        QVERIFY2(stored.exists, d.name);
        QCOMPARE(stored.type, MachineRegistry::kTypeDword);
        QCOMPARE(stored.data, Dword(d.value));
    }
    // The address list is the exception: while UseMonitoringAddrs is 0, no value is created for
    // it.
    QVERIFY(!Get(QStringLiteral("Monitoring"), QStringLiteral("MonitoringAddrs")).exists);
    const Stored path = Get(QStringLiteral("Log"), QStringLiteral("Path"));
    QCOMPARE(path.type, MachineRegistry::kTypeSz);
    // An empty path is stored as its terminator, two zero bytes, not as a value without data.
    QCOMPARE(path.data, QByteArray(2, '\0'));
}

// One bad value per row, with the default that has to replace it. The type column is uint because
// the registry's type constants are streamed into it.
void TestManagerConfigStore::repairs_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("repaired");
    QTest::newRow("TcpPort 0") << "Service"
                               << "TcpPort" << MachineRegistry::kTypeDword << Dword(0) << Dword(5555);
    // 70000 is 0x11170. Cut to 16 bits it would become 4464, a usable port, so the range has to be
    // checked on the full DWORD.
    QTest::newRow("TcpPort 70000") << "Service"
                                   << "TcpPort" << MachineRegistry::kTypeDword << Dword(70000) << Dword(5555);
    // The text holds a valid port number, yet it is not converted: the wrong type alone leads to
    // the default 5555, not to 7000.
    QTest::newRow("TcpPort as text") << "Service"
                                     << "TcpPort" << MachineRegistry::kTypeSz
                                     << Utf16(QStringLiteral("7000")) + QByteArray(2, 0) << Dword(5555);
    QTest::newRow("SearchPort 0") << "Monitoring"
                                  << "SearchPort" << MachineRegistry::kTypeDword << Dword(0) << Dword(22222);
    QTest::newRow("interval 601") << "Monitoring"
                                  << "DatagramSendInterval" << MachineRegistry::kTypeDword << Dword(601) << Dword(20);
    // Four bytes, the length of a DWORD, but of another type: a check of the length alone would
    // let them through.
    QTest::newRow("Lifetime as binary") << "Log"
                                        << "Lifetime" << MachineRegistry::kTypeBinary << QByteArray(4, 1) << Dword(30);
}

void TestManagerConfigStore::repairs()
{
    QFETCH(QString, group);
    QFETCH(QString, name);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, repaired);
    // Seeded first, so that the value planted next is the one thing wrong in the registry.
    SeedValidSettings();
    Set(group, name, type, data);

    ManagerConfigStore store(*m_registry);
    // The returned settings are not looked at here; the repair must reach the registry itself.
    store.Load();
    const Stored stored = Get(group, name);
    // The type is checked too, since a row may have left text or binary data under this name.
    QCOMPARE(stored.type, MachineRegistry::kTypeDword);
    QCOMPARE(stored.data, repaired);
    // The other values of the group are written back unchanged.
    QCOMPARE(Get(QStringLiteral("Service"), QStringLiteral("BroadcastPort")).data, Dword(6000));
    // In the row that breaks the interval itself, this value is the repaired one; in the others it
    // must still be the seeded 600.
    QCOMPARE(Get(QStringLiteral("Monitoring"), QStringLiteral("DatagramSendInterval")).data,
        name == QLatin1String("DatagramSendInterval") ? Dword(20) : Dword(600));
    QCOMPARE(Get(QStringLiteral("Log"), QStringLiteral("Path")).data,
        Utf16(QStringLiteral("C:\\Журнал")) + QByteArray(2, 0));
}

void TestManagerConfigStore::bothIdentificationsKeepWindowsOnly()
{
    SeedValidSettings();
    // The seed already has QuenID identification on, so this makes both on at once.
    Set(QStringLiteral("Service"), QStringLiteral("WindowsIdentification"), MachineRegistry::kTypeDword, Dword(1));
    ManagerConfigStore store(*m_registry);
    const ManagerSettings loaded = store.Load();
    QVERIFY(loaded.windowsIdentification);
    QVERIFY(!loaded.quenIdIdentification);
    // The seeded port survives: the conflict is settled by clearing one switch, not by resetting
    // the group to its defaults.
    QCOMPARE(loaded.tcpPort, quint16(7000));
    QCOMPARE(Get(QStringLiteral("Service"), QStringLiteral("QuenIDIdentification")).data, Dword(0));
}

void TestManagerConfigStore::monitoringAddresses()
{
    SeedValidSettings();
    const QString monitoring = QStringLiteral("Monitoring");
    Set(monitoring, QStringLiteral("UseMonitoringAddrs"), MachineRegistry::kTypeDword, Dword(1));
    // Octets above 255 are not wrapped round to another address; nor is a prefix length.
    const QStringList entries = {QStringLiteral("10.1.2.0/24"), QStringLiteral("10.1.2.3"),
        QStringLiteral("10.1.2.255/32"), QStringLiteral("10.1.2.0/33"), QStringLiteral("abc"),
        QStringLiteral("300.1.2.3"), QStringLiteral("10.1.2.256"), QStringLiteral("10.1.2.0/4294967320"),
        QStringLiteral("-18446744073709551615.1.1.1"), QStringLiteral(" 10.1.2.4 ")};
    const QByteArray list = MultiString(entries);
    QVERIFY(list.size() / 2 > 32); // longer than the first query's buffer
    Set(monitoring, QStringLiteral("MonitoringAddrs"), MachineRegistry::kTypeMultiSz, list);

    ManagerConfigStore store(*m_registry);
    ManagerSettings loaded = store.Load();
    QCOMPARE(loaded.monitoringAddrs.size(), 10);
    QStringList texts;
    for (const AddrPrefix& prefix : loaded.monitoringAddrs)
        texts << prefix.ToText();
    // Two entries would pass if numbers wrapped: 4294967320 is 2^32 + 24 and would turn into /24,
    // and -18446744073709551615 is 1 modulo 2^64 and would turn into 1.1.1.1. A length of 32 is
    // refused as well as 33; a single address is written without a length. Spaces around an
    // address are dropped.
    QCOMPARE(texts,
        (QStringList {QStringLiteral("10.1.2.0/24"), QStringLiteral("10.1.2.3"), QStringLiteral("0.0.0.0"),
            QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"),
            QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"), QStringLiteral("10.1.2.4")}));
    // The address is held in network byte order, hence the conversion of 0x0A010200, which is
    // 10.1.2.0.
    QCOMPARE(loaded.monitoringAddrs[0].address, qToBigEndian<quint32>(0x0A010200));
    QCOMPARE(loaded.monitoringAddrs[0].prefixLength, 24u);
    // Valid as read, so nothing was rewritten; a save writes the parsed list.
    QCOMPARE(Get(monitoring, QStringLiteral("MonitoringAddrs")).data, list);
    QCOMPARE(store.SaveMonitoring(loaded), 0u);
    QCOMPARE(Get(monitoring, QStringLiteral("MonitoringAddrs")).data,
        MultiString({QStringLiteral("10.1.2.0/24"), QStringLiteral("10.1.2.3"), QStringLiteral("0.0.0.0"),
            QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"),
            QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"), QStringLiteral("10.1.2.4")}));

    // A list without its final terminator is invalid: the group is rewritten, empty list.
    Set(monitoring, QStringLiteral("MonitoringAddrs"), MachineRegistry::kTypeMultiSz,
        Utf16(QStringLiteral("10.0.0.1")));
    loaded = store.Load();
    QVERIFY(loaded.monitoringAddrs.isEmpty());
    QCOMPARE(Get(monitoring, QStringLiteral("MonitoringAddrs")).data, QByteArray(2, '\0'));
}

void TestManagerConfigStore::addressListNotTouchedWhenUnused()
{
    SeedValidSettings();
    const QByteArray garbage = Utf16(QStringLiteral("not a list")) + QByteArray(2, 0);
    // Wrong in type and in content, but UseMonitoringAddrs is 0 in the seed, so neither Load nor
    // Save may repair it.
    Set(QStringLiteral("Monitoring"), QStringLiteral("MonitoringAddrs"), MachineRegistry::kTypeSz, garbage);
    ManagerConfigStore store(*m_registry);
    ManagerSettings loaded = store.Load();
    QVERIFY(loaded.monitoringAddrs.isEmpty());
    loaded.searchPort = 24000;
    QCOMPARE(store.Save(loaded), 0u);
    const Stored stored = Get(QStringLiteral("Monitoring"), QStringLiteral("MonitoringAddrs"));
    QCOMPARE(stored.type, MachineRegistry::kTypeSz);
    QCOMPARE(stored.data, garbage);
    // Shows that Save did write this group, so the untouched list above is not the result of a
    // write that was left out.
    QCOMPARE(Get(QStringLiteral("Monitoring"), QStringLiteral("SearchPort")).data, Dword(24000));
}

void TestManagerConfigStore::emptyAddressListIsOneZero()
{
    ManagerSettings settings;
    // With the switch on, an empty list is still written as a value of its own, unlike in the
    // first load, where the switch is off and no value appears.
    settings.useMonitoringAddrs = true;
    ManagerConfigStore store(*m_registry);
    QCOMPARE(store.Save(settings), 0u);
    const Stored stored = Get(QStringLiteral("Monitoring"), QStringLiteral("MonitoringAddrs"));
    QCOMPARE(stored.type, MachineRegistry::kTypeMultiSz);
    QCOMPARE(stored.data, QByteArray(2, '\0'));
}

void TestManagerConfigStore::saveWritesWhatLoadReads()
{
    ManagerSettings settings;
    settings.serviceEnabled = true;
    // The two ports differ from each other and from the defaults, so fields that were swapped or
    // not written show up.
    settings.tcpPort = 6100;
    settings.broadcastPort = 6200;
    // Windows identification is not switched on beside it: with both on, Load would keep Windows
    // and clear this one.
    settings.quenIdIdentification = true;
    settings.monitoringEnabled = true;
    settings.searchPort = 23456;
    // Zero is a valid interval and must come back as 0, not as the default 20; for the TCP and
    // search ports zero is repaired.
    settings.datagramSendInterval = 0;
    settings.useMonitoringAddrs = true;
    settings.monitoringAddrs
        = {AddrPrefix::FromText(QStringLiteral("192.168.5.7")), AddrPrefix::FromText(QStringLiteral("10.0.0.0/8"))};
    settings.logPath = QStringLiteral("D:\\Логи менеджера");
    settings.logLifetime = 90;
    ManagerConfigStore store(*m_registry);
    QCOMPARE(store.Save(settings), 0u);
    const ManagerSettings loaded = store.Load();
    QCOMPARE(loaded.tcpPort, settings.tcpPort);
    QCOMPARE(loaded.broadcastPort, settings.broadcastPort);
    QVERIFY(loaded.quenIdIdentification);
    QCOMPARE(loaded.searchPort, settings.searchPort);
    QCOMPARE(loaded.datagramSendInterval, 0u);
    QVERIFY(loaded.monitoringAddrs == settings.monitoringAddrs);
    QCOMPARE(loaded.logPath, settings.logPath);
    QCOMPARE(loaded.logLifetime, 90u);
}

// `stored` false leaves the value absent. `loaded` is the path Load must return; `typeAfter` and
// `dataAfter` are what it must leave in the registry.
void TestManagerConfigStore::logPath_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("loaded");
    QTest::addColumn<uint>("typeAfter");
    QTest::addColumn<QByteArray>("dataAfter");
    const QByteArray zero(2, '\0');
    const uint sz = MachineRegistry::kTypeSz;
    const uint expandSz = MachineRegistry::kTypeExpandSz;
    const QString path = QStringLiteral("C:\\Журналы\\logs");
    // With their terminators these lengths take 520, 522 and 678 bytes; none of them may be cut or
    // replaced.
    const QString p259 = PathOfLength(QStringLiteral("C:"), 259);
    const QString p260 = PathOfLength(QStringLiteral("C:"), 260);
    const QString p338 = PathOfLength(QStringLiteral("D:"), 338);
    // The variable has to come back as written: the expected path still begins with %ProgramData%,
    // so the store must not expand it.
    const QString expand = PathOfLength(QStringLiteral("%ProgramData%"), 300);
    // A well-formed list whose first string is a good path, so it can be refused for its type
    // alone.
    const QByteArray multi = Utf16(path) + zero + Utf16(QStringLiteral("D:\\")) + zero + zero;

    // Missing: the default is written. Valid, also when long: kept as it is.
    QTest::newRow("missing") << false << sz << QByteArray() << QString() << sz << zero;
    // Zero bytes already read as an empty path, so Load does not rewrite the value. The Save later
    // in the case does give it a terminator.
    QTest::newRow("empty, no bytes") << true << sz << QByteArray() << QString() << sz << QByteArray();
    QTest::newRow("empty") << true << sz << zero << QString() << sz << zero;
    QTest::newRow("259 characters") << true << sz << Utf16(p259) + zero << p259 << sz << Utf16(p259) + zero;
    QTest::newRow("260 characters") << true << sz << Utf16(p260) + zero << p260 << sz << Utf16(p260) + zero;
    QTest::newRow("338 characters") << true << sz << Utf16(p338) + zero << p338 << sz << Utf16(p338) + zero;
    QTest::newRow("REG_EXPAND_SZ") << true << expandSz << Utf16(expand) + zero << expand << expandSz
                                   << Utf16(expand) + zero;
    // Bad form: the text is read in full and written back terminated, in its own type.
    QTest::newRow("no terminator") << true << sz << Utf16(path) << path << sz << Utf16(path) + zero;
    QTest::newRow("338 characters, no terminator") << true << sz << Utf16(p338) << p338 << sz << Utf16(p338) + zero;
    QTest::newRow("REG_EXPAND_SZ, no terminator")
        << true << expandSz << Utf16(expand) << expand << expandSz << Utf16(expand) + zero;
    // The path ends in "s", stored as 73 00, and the cut takes the 00. Reading the missing half as
    // zero restores the letter. This row needs a last character whose high byte is zero; a
    // Cyrillic letter would be damaged.
    QTest::newRow("odd length, last byte cut")
        << true << sz << Utf16(path).chopped(1) << path << sz << Utf16(path) + zero;
    // The stray byte comes after a complete terminator, so the text before it is whole and the
    // extra byte is dropped on rewriting.
    QTest::newRow("odd length, stray byte")
        << true << sz << Utf16(path) + zero + "\x01" << path << sz << Utf16(path) + zero;
    // Not a string: not taken as a path, and left as it is.
    QTest::newRow("REG_DWORD") << true << uint(MachineRegistry::kTypeDword) << Dword(5) << QString()
                               << uint(MachineRegistry::kTypeDword) << Dword(5);
    QTest::newRow("REG_MULTI_SZ") << true << uint(MachineRegistry::kTypeMultiSz) << multi << QString()
                                  << uint(MachineRegistry::kTypeMultiSz) << multi;
    QTest::newRow("REG_BINARY") << true << uint(MachineRegistry::kTypeBinary) << Utf16(path) + zero << QString()
                                << uint(MachineRegistry::kTypeBinary) << Utf16(path) + zero;
}

void TestManagerConfigStore::logPath()
{
    QFETCH(bool, stored);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, loaded);
    QFETCH(uint, typeAfter);
    QFETCH(QByteArray, dataAfter);
    const QString log = QStringLiteral("Log");
    // Gives the group a second value that is not the default 30, to show that a bad or missing
    // path does not reset its neighbour.
    Set(log, QStringLiteral("Lifetime"), MachineRegistry::kTypeDword, Dword(7));
    if (stored)
        Set(log, QStringLiteral("Path"), type, data);

    ManagerConfigStore store(*m_registry);
    ManagerSettings settings = store.Load();
    QCOMPARE(settings.logPath, loaded);
    QCOMPARE(settings.logLifetime, 7u);
    Stored after = Get(log, QStringLiteral("Path"));
    QVERIFY(after.exists);
    QCOMPARE(after.type, quint32(typeAfter));
    QCOMPARE(after.data, dataAfter);
    QCOMPARE(Get(log, QStringLiteral("Lifetime")).data, Dword(7));

    // Saving what was loaded keeps the path and its type; a value that is not a path stays.
    settings.logLifetime = 8;
    QCOMPARE(store.Save(settings), 0u);
    after = Get(log, QStringLiteral("Path"));
    QCOMPARE(after.type, quint32(typeAfter));
    // For the string types, Save leaves terminated text whatever was there before. The row "empty,
    // no bytes" needs this branch, because its `dataAfter` describes the value before the save.
    if (typeAfter == MachineRegistry::kTypeSz || typeAfter == MachineRegistry::kTypeExpandSz)
        QCOMPARE(after.data, Utf16(loaded) + QByteArray(2, '\0'));
    else
        QCOMPARE(after.data, dataAfter);
    QCOMPARE(store.Load().logPath, loaded);
    QCOMPARE(Get(log, QStringLiteral("Lifetime")).data, Dword(8));
}

// A port counts only while its own function is switched on. QuenID identification, the log path,
// the address list and the agent's GUID do not count even with both functions on, while the
// service switch itself does.
void TestManagerConfigStore::comparison_data()
{
    QTest::addColumn<bool>("serviceOn");
    QTest::addColumn<bool>("monitoringOn");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("equal");
    QTest::newRow("tcp port, service off in both") << false << false << "tcpPort" << true;
    QTest::newRow("tcp port, service on in both") << true << false << "tcpPort" << false;
    QTest::newRow("QuenID only") << true << true << "quenId" << true;
    QTest::newRow("search port, monitoring off") << false << false << "searchPort" << true;
    QTest::newRow("search port, monitoring on") << false << true << "searchPort" << false;
    QTest::newRow("service switch") << false << false << "serviceEnabled" << false;
    QTest::newRow("log and addresses") << true << true << "log" << true;
}

void TestManagerConfigStore::comparison()
{
    QFETCH(bool, serviceOn);
    QFETCH(bool, monitoringOn);
    QFETCH(QString, change);
    QFETCH(bool, equal);
    ManagerSettings a;
    a.serviceEnabled = serviceOn;
    a.monitoringEnabled = monitoringOn;
    // A copy, so that the change made below is the sole difference between the two.
    ManagerSettings b = a;
    if (change == QLatin1String("tcpPort"))
        b.tcpPort = 1;
    else if (change == QLatin1String("quenId"))
        b.quenIdIdentification = true;
    else if (change == QLatin1String("searchPort"))
        b.searchPort = 1;
    else if (change == QLatin1String("serviceEnabled"))
        b.serviceEnabled = !a.serviceEnabled;
    else {
        // Stands for "log", and takes any name not matched above, so a misspelt `change` would end
        // up here unnoticed. Three fields change together, and the two settings must still be
        // equal.
        b.logPath = QStringLiteral("x");
        b.monitoringAddrs = {AddrPrefix {}};
        b.agentGuid[0] = 1;
    }
    QCOMPARE(Equal(a, b), equal);
    // Checked separately, so that the two functions cannot drift apart and give the same answer
    // for one pair.
    QCOMPARE(Differs(a, b), !equal);
}

QTEST_GUILESS_MAIN(TestManagerConfigStore)
#include "test_manager_config_store.moc"
