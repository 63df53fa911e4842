// The systemd backend against the stand-in service manager on a private bus, with the real
// operator and notifier: the stand-in Manager really runs and stops as the unit korvan.service.
#include "generated/TestPrograms.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/Strings.h"
#include "KorControl/ServiceControlManager.h"
#include "KorControl/ServiceErrors.h"
#include "common/SharedValueBlock.h"
#include "KorControl/SystemServiceBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <memory>

using namespace std::chrono_literals;

enum class Operation { Start, Stop, Restart };

Q_DECLARE_METATYPE(ServiceState)
Q_DECLARE_METATYPE(Operation)

namespace {

// A new name for every connection the test makes: Qt's bus thread may still be closing the one
// just given up under the same name (a crash inside Qt's D-Bus library, seen under load).
QString NewClientName()
{
    static int connections = 0;
    return QStringLiteral("test-client-%1").arg(++connections);
}

constexpr auto kStep = 20ms;
constexpr int kLongLimitMs = 20000; // operations that end on their own
constexpr int kShortLimitMs = 1500; // operations that are to time out
constexpr int kWaitMs = 30000;
const QString kUnit = QStringLiteral("korvan.service");

// The signals of a ServiceControlManager as the GUI thread receives them, with the state read on
// every StateUpdated, as the dialog reads it.
struct Observer {
    explicit Observer(ServiceControlManager& manager)
    {
        QObject::connect(&manager, &ServiceControlManager::StateUpdated, &receiver, [this, &manager] {
            states << manager.GetState();
            // What the control program reads at once when it learns that the Manager runs. A block
            // gone because a stop began between the two reads is no fault: the state read again
            // then no longer says running, and the program reads it again the same way.
            if (states.last() == ServiceState::Running && !ReadRunningSettings()
                && manager.GetState() == ServiceState::Running)
                ++runningWithoutBlock;
        });
        QObject::connect(&manager, &ServiceControlManager::Disconnected, &receiver, [this] { ++disconnected; });
        QObject::connect(&manager, &ServiceControlManager::Error, &receiver, [this](uint error) { errors << error; });
        QObject::connect(
            &manager, &ServiceControlManager::OperationFinished, &receiver, [this](uint result) { results << result; });
    }

    // Whether `expected` appears in the states read, in this order, and the last one read is its last.
    bool Saw(const QList<ServiceState>& expected) const
    {
        if (expected.isEmpty())
            return true;
        if (states.isEmpty() || states.last() != expected.last())
            return false;
        int next = 0;
        for (const ServiceState state : states)
            if (next < expected.size() && state == expected[next])
                ++next;
        return next == expected.size();
    }

    QObject receiver;
    QList<ServiceState> states;
    int runningWithoutBlock = 0; ///< notified as running before its shared block was there
    int disconnected = 0;
    QList<uint> errors;
    QList<uint> results;
};

} // namespace

class TestSystemServiceBackendPosix : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void connect_data();
    void connect();
    void executablePath();
    void operation_data();
    void operation();
    void stateMapping_data();
    void stateMapping();
    void pendingRestartReadsStopped();
    void concurrentQueries();
    void serviceManagerLeaving();
    void watchOutlivesReexecution();
    void unitFileRemoved();
    void stopTimeoutEndsWithinTheLimit();
    void teardownLeavesNoThread();
    void busLost(); // last: it restarts the bus

private:
    // A unit directory with korvan.service as this build configures it.
    QString UnitDir();
    // Starts the stand-in service manager on the bus with `arguments` (faults, --start).
    bool StartServiceManager(const QString& unitDir, const QStringList& arguments);
    // Reads a property of korvan.service as any client would.
    QVariant UnitProperty(const QString& interface, const QString& name);
    // Calls a method of the service manager as systemctl would; the error's name, or empty.
    QString CallManager(const QString& method, const QVariantList& arguments = {});

    PrivateBus m_bus;
    std::unique_ptr<QTemporaryDir> m_unitDirs;
    int m_unitDirCount = 0;
    quint16 m_tcpPort = 0;
};

void TestSystemServiceBackendPosix::initTestCase()
{
    qRegisterMetaType<ServiceState>();
    QString error;
    QVERIFY2(m_bus.StartBus(&error), qPrintable(error));
    // The backend's connections go to this bus, and only to it.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address().toUtf8());
    m_unitDirs = std::make_unique<QTemporaryDir>();
    QVERIFY(m_unitDirs->isValid());
    QVERIFY(QFile::exists(QStringLiteral(KOR_UNIT_FILE)));
    m_tcpPort = FreePort();
    // Pool threads stay, so that counting threads counts only the backend's.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
}

void TestSystemServiceBackendPosix::cleanup()
{
    m_bus.StopServiceManager();
    // No stand-in Manager is left behind by a stand-in service manager that stopped.
    QTRY_VERIFY_WITH_TIMEOUT(!LoopbackPortAnswers(m_tcpPort), kWaitMs);
}

QString TestSystemServiceBackendPosix::UnitDir()
{
    const QString dir = m_unitDirs->filePath(QString::number(++m_unitDirCount));
    QDir().mkpath(dir);
    QFile::copy(QStringLiteral(KOR_UNIT_FILE), dir + QLatin1Char('/') + kUnit);
    return dir;
}

bool TestSystemServiceBackendPosix::StartServiceManager(const QString& unitDir, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The stand-in Manager on loopback ports of the test's own; its registry file and shared block
    // are the test's (private-env.sh), passed on by the stand-in service manager.
    environment.insert(QStringLiteral("KORVAN_MANAGER_OPTIONS"),
        QStringLiteral("--tcp-port %1 --broadcast-port %2").arg(m_tcpPort).arg(FreePort()));
    QString error;
    const bool started = m_bus.StartServiceManager(QStringLiteral(SERVICE_SIM_PATH),
        QStringList {QStringLiteral("--unit-dir"), unitDir} + arguments, environment, &error);
    if (!started)
        qWarning("%s", qPrintable(error));
    return started;
}

QVariant TestSystemServiceBackendPosix::UnitProperty(const QString& interface, const QString& name)
{
    const QString client = NewClientName();
    QDBusConnection connection = QDBusConnection::connectToBus(m_bus.Address(), client);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
        QStringLiteral("/org/freedesktop/systemd1/unit/korvan_2eservice"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = connection.call(call, QDBus::Block, 10000);
    QDBusConnection::disconnectFromBus(client);
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QString TestSystemServiceBackendPosix::CallManager(const QString& method, const QVariantList& arguments)
{
    const QString client = NewClientName();
    QDBusConnection connection = QDBusConnection::connectToBus(m_bus.Address(), client);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
        QStringLiteral("/org/freedesktop/systemd1"), QStringLiteral("org.freedesktop.systemd1.Manager"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = connection.call(call, QDBus::Block, 10000);
    QDBusConnection::disconnectFromBus(client);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() : QString();
}

void TestSystemServiceBackendPosix::connect_data()
{
    QTest::addColumn<QString>("unitFile"); // "template", "none", "empty", "null-link" or the file's text
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("serviceManager");
    QTest::addColumn<uint>("result");

    const QString bad = QStringLiteral("[Service]\nType=forking\nExecStart=/bin/true\n");
    QTest::newRow("connects") << "template" << QStringList() << true << 0u;
    QTest::newRow("no unit file") << "none" << QStringList() << true << 1060u;
    QTest::newRow("masked by an empty file") << "empty" << QStringList() << true << 1058u;
    QTest::newRow("masked by a link to /dev/null") << "null-link" << QStringList() << true << 1058u;
    QTest::newRow("broken unit file") << bad << QStringList() << true << 2u;
    QTest::newRow("loading refused") << "template" << QStringList {QStringLiteral("refuse=load")} << true << 5u;
    QTest::newRow("loading needs authorization")
        << "template" << QStringList {QStringLiteral("interactive=load")} << true << 5u;
    QTest::newRow("subscription refused")
        << "template" << QStringList {QStringLiteral("refuse=subscribe")} << true << 5u;
    QTest::newRow("everything refused") << "template" << QStringList {QStringLiteral("refuse=all")} << true << 5u;
    QTest::newRow("no service manager on the bus") << "template" << QStringList() << false << 1722u;
}

void TestSystemServiceBackendPosix::connect()
{
    QFETCH(QString, unitFile);
    QFETCH(QStringList, faults);
    QFETCH(bool, serviceManager);
    QFETCH(uint, result);

    const QString dir = UnitDir();
    const QString path = dir + QLatin1Char('/') + kUnit;
    if (unitFile != QLatin1String("template")) {
        QFile::remove(path);
        if (unitFile == QLatin1String("null-link")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
        } else if (unitFile != QLatin1String("none")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(unitFile == QLatin1String("empty") ? QByteArray() : unitFile.toUtf8());
        }
    }
    QStringList arguments;
    for (const QString& fault : faults)
        arguments << QStringLiteral("--fault") << fault;
    if (serviceManager)
        QVERIFY(StartServiceManager(dir, arguments));

    ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
    QCOMPARE(manager.Connect(), quint32(result));
    if (result == 0)
        QCOMPARE(manager.GetState(), ServiceState::Stopped);
}

void TestSystemServiceBackendPosix::executablePath()
{
    QVERIFY(StartServiceManager(UnitDir(), {}));
    ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
    QSignalSpy errors(&manager, &ServiceControlManager::Error);
    QCOMPARE(manager.Connect(), 0u);
    QCOMPARE(manager.GetServiceExecutablePath(), QStringLiteral(MANAGER_SIM_PATH));
    QCOMPARE(errors.count(), 0);
}

void TestSystemServiceBackendPosix::operation_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("runningBefore");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<uint>("result");
    QTest::addColumn<bool>("runningAfter"); // the stand-in Manager's process
    QTest::addColumn<QList<ServiceState>>("statesSeen"); // read on StateUpdated, in this order, the last one last

    using S = ServiceState;
    const auto faults = [](const QString& fault) { return QStringList {fault}; };
    QTest::newRow("start") << QStringList() << false << Operation::Start << kLongLimitMs << 0u << true
                           << QList<S> {S::Running};
    QTest::newRow("slow start") << faults(QStringLiteral("start-delay=1")) << false << Operation::Start << kLongLimitMs
                                << 0u << true << QList<S> {S::Starting, S::Running};
    // A start job that waits in systemd's queue (behind a unit ordered before it) is a start in
    // progress, not a start that failed because the unit still reads inactive.
    QTest::newRow("start held in the job queue") << faults(QStringLiteral("start-wait=1")) << false << Operation::Start
                                                 << kLongLimitMs << 0u << true << QList<S> {S::Starting, S::Running};
    QTest::newRow("restart whose start is held in the job queue")
        << faults(QStringLiteral("start-wait=1")) << true << Operation::Restart << kLongLimitMs << 0u << true
        << QList<S> {S::Starting, S::Running};
    // The start job runs, and the unit becomes active, between the read of its state and the read
    // of its job (every read answered a second late, each with what held when it was asked): a
    // start that succeeded, not one that left the unit stopped.
    QTest::newRow("restart whose start runs between the reads")
        << QStringList {QStringLiteral("start-wait=0.3"), QStringLiteral("slow-reads=1")} << true << Operation::Restart
        << kLongLimitMs << 0u << true << QList<S> {S::Running};
    QTest::newRow("stop") << QStringList() << true << Operation::Stop << kLongLimitMs << 0u << false
                          << QList<S> {S::Stopped};
    // Likewise a stop job in the queue: the unit still reads active, and is stopping.
    QTest::newRow("stop held in the job queue") << faults(QStringLiteral("stop-wait=1")) << true << Operation::Stop
                                                << kLongLimitMs << 0u << false << QList<S> {S::Stopping, S::Stopped};
    QTest::newRow("restart whose stop is held in the job queue")
        << faults(QStringLiteral("stop-wait=1")) << true << Operation::Restart << kLongLimitMs << 0u << true
        << QList<S> {S::Stopping, S::Running};
    QTest::newRow("restart") << QStringList() << true << Operation::Restart << kLongLimitMs << 0u << true
                             << QList<S> {S::Running};
    QTest::newRow("start when running") << QStringList() << true << Operation::Start << kLongLimitMs << 1056u << true
                                        << QList<S>();
    QTest::newRow("stop when stopped") << QStringList() << false << Operation::Stop << kLongLimitMs << 1062u << false
                                       << QList<S>();
    QTest::newRow("start hangs") << faults(QStringLiteral("start-hang")) << false << Operation::Start << kShortLimitMs
                                 << 1070u << true << QList<S> {S::Starting};
    QTest::newRow("stop hangs") << faults(QStringLiteral("stop-hang")) << true << Operation::Stop << kShortLimitMs
                                << kErrorServiceStopTimedOut << true << QList<S> {S::Stopping};
    QTest::newRow("restart whose stop hangs does not start")
        << faults(QStringLiteral("stop-hang")) << true << Operation::Restart << kShortLimitMs
        << kErrorServiceStopTimedOut << true << QList<S> {S::Stopping};
    QTest::newRow("exits while starting")
        << faults(QStringLiteral("exit-on-start")) << false << Operation::Start << kLongLimitMs
        << kErrorServiceStartFailed << false << QList<S> {S::Starting, S::Stopped};
    QTest::newRow("start refused") << faults(QStringLiteral("refuse=start")) << false << Operation::Start
                                   << kLongLimitMs << 5u << false << QList<S>();
    QTest::newRow("start needs authorization") << faults(QStringLiteral("interactive=start")) << false
                                               << Operation::Start << kLongLimitMs << 5u << false << QList<S>();
    QTest::newRow("stop refused") << faults(QStringLiteral("refuse=stop")) << true << Operation::Stop << kLongLimitMs
                                  << 5u << true << QList<S>();
    QTest::newRow("restart refused") << faults(QStringLiteral("refuse=stop")) << true << Operation::Restart
                                     << kLongLimitMs << 5u << true << QList<S>();
}

void TestSystemServiceBackendPosix::operation()
{
    QFETCH(QStringList, faults);
    QFETCH(bool, runningBefore);
    QFETCH(Operation, operation);
    QFETCH(int, limitMs);
    QFETCH(uint, result);
    QFETCH(bool, runningAfter);
    QFETCH(QList<ServiceState>, statesSeen);

    QStringList arguments;
    for (const QString& fault : faults)
        arguments << QStringLiteral("--fault") << fault;
    if (runningBefore)
        arguments << QStringLiteral("--start") << kUnit;
    QVERIFY(StartServiceManager(UnitDir(), arguments));

    ServiceControlManager manager(CreateSystemServiceBackend(), kStep, std::chrono::milliseconds(limitMs));
    Observer observer(manager);
    QCOMPARE(manager.Connect(), 0u);
    // A unit started with the stand-in may still be activating.
    const ServiceState before = runningBefore ? ServiceState::Running : ServiceState::Stopped;
    QTRY_COMPARE_WITH_TIMEOUT(manager.GetState(), before, kWaitMs);
    if (runningBefore)
        QTRY_VERIFY_WITH_TIMEOUT(LoopbackPortAnswers(m_tcpPort), kWaitMs);
    observer.states.clear();
    const uint pidBefore
        = UnitProperty(QStringLiteral("org.freedesktop.systemd1.Service"), QStringLiteral("MainPID")).toUInt();
    QCOMPARE(pidBefore != 0, runningBefore);

    switch (operation) {
    case Operation::Start:
        manager.Start();
        break;
    case Operation::Stop:
        manager.Stop();
        break;
    case Operation::Restart:
        manager.Restart();
        break;
    }
    QTRY_COMPARE_WITH_TIMEOUT(observer.results.size(), 1, kWaitMs);
    QCOMPARE(observer.results.first(), result);
    QTRY_VERIFY2_WITH_TIMEOUT(observer.Saw(statesSeen),
        qPrintable(QStringLiteral("states read: %1")
                       .arg(Joined(
                           observer.states, [](ServiceState state) { return QString::number(int(state)); },
                           QStringLiteral(" ")))),
        kWaitMs);
    QVERIFY2(observer.errors.isEmpty(),
        qPrintable(QStringLiteral("errors of state reads: %1")
                       .arg(Joined(
                           observer.errors, [](uint error) { return QStringLiteral("0x%1").arg(error, 0, 16); },
                           QStringLiteral(" ")))));
    QCOMPARE(observer.disconnected, 0);
    QCOMPARE(observer.runningWithoutBlock, 0);

    // The Manager's process really runs, or really has ended.
    if (runningAfter)
        QTRY_VERIFY_WITH_TIMEOUT(LoopbackPortAnswers(m_tcpPort), kWaitMs);
    else
        QVERIFY(!LoopbackPortAnswers(m_tcpPort));
    const uint pidAfter
        = UnitProperty(QStringLiteral("org.freedesktop.systemd1.Service"), QStringLiteral("MainPID")).toUInt();
    QCOMPARE(pidAfter != 0, runningAfter);
    if (operation == Operation::Restart && result == 0)
        QVERIFY(pidAfter != pidBefore);
    else if (runningBefore && runningAfter)
        QCOMPARE(pidAfter, pidBefore);
    if (result == kErrorServiceStopTimedOut) // and a restart has not tried to start it
        QCOMPARE(manager.GetState(), ServiceState::Stopping);
}

void TestSystemServiceBackendPosix::stateMapping_data()
{
    QTest::addColumn<QString>("reported"); // ActiveState/SubState
    QTest::addColumn<ServiceState>("state");

    QTest::newRow("active") << "active/running" << ServiceState::Running;
    QTest::newRow("reloading") << "reloading/reload" << ServiceState::Running;
    QTest::newRow("refreshing") << "refreshing/running" << ServiceState::Running;
    QTest::newRow("activating") << "activating/start" << ServiceState::Starting;
    QTest::newRow("restart queued") << "activating/auto-restart-queued" << ServiceState::Starting;
    QTest::newRow("restart pending") << "activating/auto-restart" << ServiceState::Stopped;
    QTest::newRow("deactivating") << "deactivating/stop-sigterm" << ServiceState::Stopping;
    QTest::newRow("inactive") << "inactive/dead" << ServiceState::Stopped;
    QTest::newRow("failed") << "failed/failed" << ServiceState::Stopped;
    QTest::newRow("maintenance") << "maintenance/cleaning" << ServiceState::Undefined;
    QTest::newRow("unknown") << "resting/dozing" << ServiceState::Undefined;
}

void TestSystemServiceBackendPosix::stateMapping()
{
    QFETCH(QString, reported);
    QFETCH(ServiceState, state);

    QVERIFY(StartServiceManager(UnitDir(), {QStringLiteral("--fault"), QStringLiteral("report-state=") + reported}));
    ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
    QSignalSpy errors(&manager, &ServiceControlManager::Error);
    QCOMPARE(manager.Connect(), 0u);
    QCOMPARE(manager.GetState(), state);
    QCOMPARE(errors.count(), 0);
}

void TestSystemServiceBackendPosix::pendingRestartReadsStopped()
{
    // A service whose process fails and which systemd starts again after RestartSec=.
    const QString dir = UnitDir();
    QFile file(dir + QLatin1Char('/') + kUnit);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Service]\nExecStart=/bin/sh -c \"exit 3\"\nRestart=on-failure\nRestartSec=600\n");
    file.close();
    QVERIFY(StartServiceManager(dir, {QStringLiteral("--start"), kUnit}));

    ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
    Observer observer(manager);
    QCOMPARE(manager.Connect(), 0u);
    QTRY_COMPARE_WITH_TIMEOUT(
        UnitProperty(QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("SubState")).toString(),
        QStringLiteral("auto-restart"), kWaitMs);
    QCOMPARE(manager.GetState(), ServiceState::Stopped);

    // A stop is not refused as a stop of a stopped service: it cancels the restart.
    manager.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(observer.results.size(), 1, kWaitMs);
    QCOMPARE(observer.results.first(), 0u);
    QTRY_COMPARE_WITH_TIMEOUT(
        UnitProperty(QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState")).toString(),
        QStringLiteral("inactive"), kWaitMs);
}

void TestSystemServiceBackendPosix::concurrentQueries()
{
    QVERIFY(StartServiceManager(UnitDir(), {QStringLiteral("--fault"), QStringLiteral("start-delay=0.5")}));
    ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
    Observer observer(manager);
    QCOMPARE(manager.Connect(), 0u);

    // Queries from three more threads while an operation queries from its own and the GUI thread reads on
    // every StateUpdated.
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    QList<QFuture<int>> queries;
    for (int i = 0; i < 3; ++i)
        queries << QtConcurrent::run(&pool, [&manager] {
            int undefined = 0;
            for (int n = 0; n < 40; ++n)
                undefined += manager.GetState() == ServiceState::Undefined ? 1 : 0;
            return undefined;
        });
    manager.Start();
    QTRY_COMPARE_WITH_TIMEOUT(observer.results.size(), 1, kWaitMs);
    QCOMPARE(observer.results.first(), 0u);
    for (QFuture<int>& query : queries) {
        query.waitForFinished();
        QCOMPARE(query.result(), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(observer.Saw({ServiceState::Starting, ServiceState::Running}), kWaitMs);
    QVERIFY(observer.errors.isEmpty());
}

void TestSystemServiceBackendPosix::serviceManagerLeaving()
{
    QVERIFY(StartServiceManager(UnitDir(), {}));
    ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
    Observer observer(manager);
    QCOMPARE(manager.Connect(), 0u);
    QCOMPARE(m_bus.StopServiceManager(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(observer.disconnected, 1, kWaitMs);
    // Queries now fail with the code of an unreachable service manager.
    QCOMPARE(manager.GetState(), ServiceState::Undefined);
    QCOMPARE(observer.errors.value(0), 1722u);
}

// systemctl daemon-reexec: systemd leaves the bus and its new process takes the name again,
// without the old one's subscriptions. The watch subscribes again; state changes keep coming.
void TestSystemServiceBackendPosix::watchOutlivesReexecution()
{
    QVERIFY(StartServiceManager(UnitDir(), {}));
    ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
    Observer observer(manager);
    QCOMPARE(manager.Connect(), 0u);
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(CallManager(QStringLiteral("Reexecute")), QString());
        // Back on the bus with a new owner of the name, and told so.
        QTRY_VERIFY_WITH_TIMEOUT(observer.states.size() > 0, kWaitMs);
        observer.states.clear();
    }
    // Started by someone else, as with systemctl start: the dialog learns it.
    QCOMPARE(CallManager(QStringLiteral("StartUnit"), {kUnit, QStringLiteral("replace")}), QString());
    QTRY_VERIFY_WITH_TIMEOUT(observer.Saw({ServiceState::Running}), kWaitMs);
    QCOMPARE(observer.disconnected, 0);
    QVERIFY(observer.errors.isEmpty());
    QCOMPARE(CallManager(QStringLiteral("StopUnit"), {kUnit, QStringLiteral("replace")}), QString());
    QTRY_VERIFY_WITH_TIMEOUT(observer.Saw({ServiceState::Stopped}), kWaitMs);
}

// The unit file removed and the daemon reloaded: systemd lets go of the inactive unit, which
// now loads as not found. That is a lost service, not a unit systemd merely unloaded.
void TestSystemServiceBackendPosix::unitFileRemoved()
{
    const QString dir = UnitDir();
    QVERIFY(StartServiceManager(dir, {}));
    ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
    Observer observer(manager);
    QCOMPARE(manager.Connect(), 0u);

    // A reload with the file in place changes nothing.
    QCOMPARE(CallManager(QStringLiteral("Reload")), QString());
    QTest::qWait(300);
    QCOMPARE(observer.disconnected, 0);

    QVERIFY(QFile::remove(dir + QLatin1Char('/') + kUnit));
    QCOMPARE(CallManager(QStringLiteral("Reload")), QString());
    QTRY_COMPARE_WITH_TIMEOUT(observer.disconnected, 1, kWaitMs);
    QCOMPARE(UnitProperty(QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("LoadState")).toString(),
        QStringLiteral("not-found"));
}

// A Manager that ignores SIGTERM is killed when the unit's stop time-out ends. That must come
// well before the control program gives up on the stop (30 s): otherwise the stop is reported as
// timed out just as the kill ends it, and a restart does not start the Manager again.
void TestSystemServiceBackendPosix::stopTimeoutEndsWithinTheLimit()
{
    QVERIFY(StartServiceManager(UnitDir(), {}));
    const qulonglong timeoutUs
        = UnitProperty(QStringLiteral("org.freedesktop.systemd1.Service"), QStringLiteral("TimeoutStopUSec"))
              .toULongLong();
    QVERIFY(timeoutUs > 0);
    const qulonglong operatorLimitUs = qulonglong(std::chrono::microseconds(ServiceOperator::kDefaultLimit).count());
    const qulonglong marginUs = 5ull * 1000 * 1000; // the kill, the process's end and the polls after it
    QVERIFY2(timeoutUs + marginUs <= operatorLimitUs, qPrintable(QString::number(timeoutUs)));
}

void TestSystemServiceBackendPosix::teardownLeavesNoThread()
{
    const auto threads
        = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    QVERIFY(StartServiceManager(UnitDir(), {}));
    const auto cycle = [](bool operate) {
        ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
        QCOMPARE(manager.Connect(), 0u);
        if (operate) {
            QSignalSpy finished(&manager, &ServiceControlManager::OperationFinished);
            manager.Stop(); // 1062: a stopped service
            QVERIFY(finished.wait(kWaitMs));
        }
        // Connecting again replaces the watch: its thread ends too.
        QCOMPARE(manager.Connect(), 0u);
    };
    cycle(true); // the first use of the bus and of the pool starts threads that stay
    // A joined QThread's system thread may take a moment to vanish; a leaked one never does. The
    // baseline is the count once the first cycle's joined threads are gone (it stays the same
    // for half a second), and later cycles may end below it, never above.
    int baseline = threads();
    for (int settled = 0, step = 0; settled < 5 && step < 100; ++step) {
        QTest::qWait(100);
        const int now = threads();
        settled = now == baseline ? settled + 1 : 0;
        baseline = now;
    }
    for (int i = 0; i < 3; ++i) {
        cycle(i == 1);
        QTRY_VERIFY2_WITH_TIMEOUT(threads() <= baseline,
            qPrintable(QStringLiteral("%1 threads, %2 before").arg(threads()).arg(baseline)), kWaitMs);
    }
}

void TestSystemServiceBackendPosix::busLost()
{
    QVERIFY(StartServiceManager(UnitDir(), {}));
    ServiceControlManager manager(CreateSystemServiceBackend(), kStep);
    Observer observer(manager);
    QCOMPARE(manager.Connect(), 0u);
    m_bus.StopBus();
    QTRY_COMPARE_WITH_TIMEOUT(observer.disconnected, 1, kWaitMs);
    QCOMPARE(manager.Connect(), 1722u);

    // The bus comes back: connecting again works.
    m_bus.StopServiceManager();
    QString error;
    QVERIFY2(m_bus.StartBus(&error), qPrintable(error));
    QVERIFY(StartServiceManager(UnitDir(), {}));
    QCOMPARE(manager.Connect(), 0u);
    QCOMPARE(manager.GetState(), ServiceState::Stopped);
}

QTEST_GUILESS_MAIN(TestSystemServiceBackendPosix)
#include "test_system_service_backend_posix.moc"
