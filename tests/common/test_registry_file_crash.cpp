// The registry export file against writers killed at any moment: it always holds the old or
// the new settings, whole; the lock a killed writer held never holds up the next; the new
// files killed writers leave beside it do not pile up.
#include "tests/support/KilledWriter.h"
#include "common/ManagerConfigStore.h"
#include "common/RegFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int kKills = 150;

// Two complete versions, every value different, the log path of a different length.
ManagerSettings Version(int which)
{
    ManagerSettings s;
    if (which == 0) {
        s.serviceEnabled = true;
        s.tcpPort = 6101;
        s.broadcastPort = 6102;
        s.windowsIdentification = true;
        s.monitoringEnabled = true;
        s.searchPort = 23101;
        s.datagramSendInterval = 21;
        s.logPath = QStringLiteral("/var/log/korvan-a");
        s.logLifetime = 31;
    } else {
        s.quenIdIdentification = true;
        s.tcpPort = 7201;
        s.broadcastPort = 7202;
        s.searchPort = 24201;
        s.datagramSendInterval = 45;
        s.logPath = QStringLiteral("/srv/korvan/logs/manager-b/archive/of/every/day");
        s.logLifetime = 92;
    }
    return s;
}

// Which version a group read back as: 'A', 'B', or '?' when it is neither (or not valid).
char ServiceVersion(const ManagerConfigStore::GroupRead& read)
{
    for (int v = 0; v < 2 && read.valid; ++v) {
        const ManagerSettings want = Version(v);
        const ManagerSettings& got = read.settings;
        if (got.serviceEnabled == want.serviceEnabled && got.tcpPort == want.tcpPort
            && got.broadcastPort == want.broadcastPort && got.windowsIdentification == want.windowsIdentification
            && got.quenIdIdentification == want.quenIdIdentification)
            return char('A' + v);
    }
    return '?';
}

char MonitoringVersion(const ManagerConfigStore::GroupRead& read)
{
    for (int v = 0; v < 2 && read.valid; ++v) {
        const ManagerSettings want = Version(v);
        const ManagerSettings& got = read.settings;
        if (got.monitoringEnabled == want.monitoringEnabled && got.searchPort == want.searchPort
            && got.datagramSendInterval == want.datagramSendInterval
            && got.useMonitoringAddrs == want.useMonitoringAddrs)
            return char('A' + v);
    }
    return '?';
}

char LogVersion(const ManagerConfigStore::GroupRead& read)
{
    for (int v = 0; v < 2 && read.valid; ++v) {
        const ManagerSettings want = Version(v);
        if (read.settings.logPath == want.logPath && read.settings.logLifetime == want.logLifetime)
            return char('A' + v);
    }
    return '?';
}

// The three groups as stored ("AAB": service and monitoring from A, log from B), or what is
// wrong with the file.
QString StoredVersions(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable or missing");
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return QStringLiteral("empty");
    if (!RegFile::FromBytes(bytes))
        return QStringLiteral("damaged: ") + QString::fromUtf8(bytes.left(200));
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    QString versions;
    versions += QLatin1Char(ServiceVersion(store.ReadService()));
    versions += QLatin1Char(MonitoringVersion(store.ReadMonitoring()));
    versions += QLatin1Char(LogVersion(store.ReadLog()));
    return versions;
}

// Names beside the file other than the file and the writers' lock.
QStringList Leftovers(const QString& path)
{
    const QFileInfo info(path);
    QStringList names
        = info.absoluteDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(info.fileName());
    names.removeAll(info.fileName() + QStringLiteral(".lock"));
    return names;
}

// The writer: saves version `first`, then the other, and so on, `count` times.
int RunRegistryWriter(const QStringList& arguments)
{
    if (arguments.size() != 2)
        return 4;
    const int first = arguments.at(0).toInt();
    const int count = arguments.at(1).toInt();
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    return killed_writer::RunWriter(count, [&](int i) { return store.Save(Version((first + i) % 2)) == 0; });
}

} // namespace

class TestRegistryFileCrash : public QObject {
    Q_OBJECT

private slots:
    void killedWritersLeaveOldOrNew();
    void leftoversOfKilledWritersAreRemoved_data();
    void leftoversOfKilledWritersAreRemoved();
};

void TestRegistryFileCrash::killedWritersLeaveOldOrNew()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", QFile::encodeName(path));
    {
        const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
        QCOMPARE(ManagerConfigStore(*registry).Save(Version(0)), 0u);
    }
    QCOMPARE(StoredVersions(path), QStringLiteral("AAA"));

    int saves = 0;
    QMap<QString, int> seen;
    int newFilesLeft = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const QString first = QString::number(QRandomGenerator::global()->bounded(2));
        const QString failure = killed_writer::RunAndKill({first, QStringLiteral("1000000")}, &saves);
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(failure)));
        const QString versions = StoredVersions(path);
        QVERIFY2(!versions.contains(QLatin1Char('?')) && versions.size() == 3,
            qPrintable(QStringLiteral("after kill %1: %2").arg(kill).arg(versions)));
        ++seen[versions];
        // One killed writer leaves at most its own new file.
        const QStringList leftovers = Leftovers(path);
        QVERIFY2(leftovers.size() <= 1, qPrintable(leftovers.join(QLatin1Char(' '))));
        newFilesLeft += leftovers.size();
    }
    // A writer that runs to its end clears what the last killed one left.
    QCOMPARE(killed_writer::RunToEnd({QStringLiteral("1"), QStringLiteral("1")}, &saves), QString());
    QCOMPARE(StoredVersions(path), QStringLiteral("BBB"));
    QCOMPARE(Leftovers(path), QStringList());

    QStringList figures;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        figures << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    qInfo("registry file: %d kills, %d saves completed; versions seen after a kill (service, monitoring, log): %s; "
          "a new file left by %d kills",
        kKills, saves, qPrintable(figures.join(QStringLiteral(", "))), newFilesLeft);
    QVERIFY(seen.size() > 1); // the kills fell at different moments
}

void TestRegistryFileCrash::leftoversOfKilledWritersAreRemoved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");
    // The writer's own new files: "<file>.tmp" and a 32-bit number in lower-case hex.
    QTest::newRow("eight digits") << QStringLiteral("machine.reg.tmp8f3a01c2") << true;
    QTest::newRow("one digit") << QStringLiteral("machine.reg.tmp7") << true;
    QTest::newRow("zero") << QStringLiteral("machine.reg.tmp0") << true;
    // Anything else stays.
    QTest::newRow("no number") << QStringLiteral("machine.reg.tmp") << false;
    QTest::newRow("leading zero") << QStringLiteral("machine.reg.tmp0a") << false;
    QTest::newRow("upper case") << QStringLiteral("machine.reg.tmp1A") << false;
    QTest::newRow("nine digits") << QStringLiteral("machine.reg.tmp123456789") << false;
    QTest::newRow("not hex") << QStringLiteral("machine.reg.tmpxyz") << false;
    QTest::newRow("suffix") << QStringLiteral("machine.reg.tmp12.bak") << false;
    QTest::newRow("backup") << QStringLiteral("machine.reg.bak") << false;
    QTest::newRow("other file's") << QStringLiteral("other.reg.tmp12") << false;
    QTest::newRow("prefix") << QStringLiteral("xmachine.reg.tmp12") << false;
}

void TestRegistryFileCrash::leftoversOfKilledWritersAreRemoved()
{
    QFETCH(QString, name);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", QFile::encodeName(path));
    QFile leftover(dir.filePath(name));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MA");
    leftover.close();
    // Look-alikes that are no plain files stay whatever their names.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("machine.reg.tmp5")));
    QVERIFY(QFile::link(dir.filePath(name), dir.filePath(QStringLiteral("machine.reg.tmp6"))));

    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    QCOMPARE(ManagerConfigStore(*registry).Save(Version(1)), 0u);
    QCOMPARE(StoredVersions(path), QStringLiteral("BBB"));
    QCOMPARE(QFileInfo::exists(dir.filePath(name)), !removed);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("machine.reg.tmp5"))).isDir());
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("machine.reg.tmp6"))).isSymLink());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], killed_writer::WriterOption()) == 0)
        return RunRegistryWriter(app.arguments().mid(2));
    TestRegistryFileCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_registry_file_crash.moc"
