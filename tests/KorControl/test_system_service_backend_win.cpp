// The service layer over the Windows Service Control Manager, with the stand-in Manager installed
// as the service "Korvan" in this test's own Wine prefix (the test process keeps the prefix's
// services alive while it runs).
#include "common/ManagerConfigStore.h"
#include "KorControl/ServiceControlManager.h"
#include "KorControl/ServiceErrors.h"
#include "common/SharedValueBlock.h"
#include "generated/TestPrograms.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/StandInManager.h"
#include "KorControl/SystemServiceBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

constexpr auto kStep = 50ms;
constexpr auto kLimit = 20000ms; // long enough for any start on a busy machine
constexpr auto kShortLimit = 1000ms;
constexpr int kStartDelayMs = 30000; // far past the short limit
constexpr int kWaitMs = 60000; // for an operation or a run of the stand-in to end
constexpr int kNotifyWaitMs = 20000; // for a status notification, which comes at once
constexpr int kOperationSentinel = -1;

constexpr quint32 kErrorServiceNotActive = 1062;
// Wine's service manager answers a start with "internal error" while it still lets go of the
// previous service process that was ended (by the removal after a fault that hangs the stop).
constexpr qint64 kWineStartTooSoon = 1359;
constexpr int kSetupStartAttempts = 5;

// The block the service publishes under its usual name (the name space is this prefix's own).
const QString kBlockName = QStringLiteral("Global\\KORMANAGER_SRV_MF");

// What the stand-in needs beside it: the Service Control Manager starts it with the system's
// path, which does not reach the Qt and MinGW runtime directories this test finds its DLLs in.
const wchar_t* const kRuntimeDlls[]
    = {L"Qt5Core.dll", L"Qt5Network.dll", L"libstdc++-6.dll", L"libgcc_s_seh-1.dll", L"libwinpthread-1.dll"};

QString SearchedPath(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::SearchPathW(nullptr, name, nullptr, MAX_PATH, path, nullptr);
    return length > 0 && length < MAX_PATH ? QString::fromWCharArray(path, int(length)) : QString();
}

// Threads of this process (toolhelp snapshot).
int ThreadCount()
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId())
            ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

// The manager's signals as the GUI thread receives them, with the state read at each update.
struct Received {
    explicit Received(ServiceControlManager& manager)
    {
        QObject::connect(&manager, &ServiceControlManager::StateUpdated, &receiver,
            [this, &manager] { states << manager.GetState(); });
        QObject::connect(&manager, &ServiceControlManager::Disconnected, &receiver, [this] { ++disconnected; });
        QObject::connect(&manager, &ServiceControlManager::Error, &receiver, [this](uint error) { errors << error; });
    }

    QObject receiver;
    QList<ServiceState> states;
    int disconnected = 0;
    QList<uint> errors;
};

// Runs one operation; its result, or kOperationSentinel when none came.
qint64 Run(ServiceControlManager& manager, bool (ServiceControlManager::*operation)())
{
    QSignalSpy finished(&manager, &ServiceControlManager::OperationFinished);
    if (!(manager.*operation)())
        return kOperationSentinel;
    if (!finished.wait(kWaitMs) && finished.isEmpty())
        return kOperationSentinel;
    return finished.first().first().toUInt();
}

} // namespace

class TestSystemServiceBackend : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void controlsTheService();
    void faults_data();
    void faults();
    void missingService();
    void destructionLeavesNoThreadNorHandle();
    void restartRunsAloneAndOutlivesTeardown();

private:
    // Runs the installed stand-in with `arguments`: its exit code (-1 when it did not end), and
    // what it printed in m_output.
    int RunManagerSim(const QStringList& arguments);
    bool Install(const QStringList& extra = {});
    // The service's configured command line as installed with `extra`.
    QString Command(const QStringList& extra = {}) const;

    QString m_output; // what the last run of the stand-in printed
    QString m_executable; // the stand-in in a directory of its own, with a space in its path
    quint16 m_tcpPort = 0;
    quint16 m_broadcastPort = 0;
};

void TestSystemServiceBackend::initTestCase()
{
    const QDir directory(QDir::temp().filePath(QStringLiteral("Korvan Manager")));
    QVERIFY(directory.mkpath(QStringLiteral(".")));
    m_executable = directory.filePath(QStringLiteral("manager-sim.exe"));
    QVERIFY(QFile::copy(QStringLiteral(MANAGER_SIM_PATH), m_executable));
    for (const wchar_t* name : kRuntimeDlls) {
        const QString dll = SearchedPath(name);
        QVERIFY2(!dll.isEmpty(), qPrintable(QString::fromWCharArray(name)));
        QVERIFY(QFile::copy(dll, directory.filePath(QFileInfo(dll).fileName())));
    }
    m_tcpPort = FreePort();
    m_broadcastPort = FreePort();
    QVERIFY(m_tcpPort != 0 && m_broadcastPort != 0);
}

void TestSystemServiceBackend::cleanup()
{
    // Stops (or ends) and deletes the service when a test left it; nothing when it is gone.
    if (RunManagerSim({QStringLiteral("--remove-service")}) != 0 && !m_output.contains(QStringLiteral("not installed")))
        qWarning("%s", qPrintable(m_output));
}

int TestSystemServiceBackend::RunManagerSim(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(m_executable, arguments);
    const bool finished = process.waitForFinished(kWaitMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(kWaitMs);
    }
    m_output = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (finished && process.exitStatus() == QProcess::NormalExit)
        return process.exitCode();
    // Not started, crashed or still running: what the process layer says instead.
    m_output += QStringLiteral("%1(the stand-in %2: %3)")
                    .arg(m_output.isEmpty() ? QString() : QStringLiteral("\n"),
                        finished ? QStringLiteral("crashed") : QStringLiteral("did not end or start"),
                        process.errorString());
    return -1;
}

bool TestSystemServiceBackend::Install(const QStringList& extra)
{
    QStringList arguments = {QStringLiteral("--install-service"), QStringLiteral("--tcp-port"),
        QString::number(m_tcpPort), QStringLiteral("--broadcast-port"), QString::number(m_broadcastPort)};
    if (RunManagerSim(arguments + extra) == 0)
        return true;
    // Setting up only, asked once more: in some runs under Wine the stand-in run right after the
    // last case's removal printed nothing and failed. What it said is kept in the log.
    qWarning("installing the stand-in failed, trying once more: %s", qPrintable(m_output));
    QTest::qWait(1000);
    return RunManagerSim(arguments + extra) == 0;
}

QString TestSystemServiceBackend::Command(const QStringList& extra) const
{
    QStringList words = {QStringLiteral("--service"), QStringLiteral("--tcp-port"), QString::number(m_tcpPort),
        QStringLiteral("--broadcast-port"), QString::number(m_broadcastPort)};
    words += extra;
    return QLatin1Char('"') + QDir::toNativeSeparators(m_executable) + QStringLiteral("\" ")
        + words.join(QLatin1Char(' '));
}

void TestSystemServiceBackend::controlsTheService()
{
    // The service reads its settings at each start: one of them changes between two starts.
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    ManagerSettings stored = store.Load();
    stored.serviceEnabled = true;
    QCOMPARE(store.SaveService(stored), 0u);

    QVERIFY2(Install(), qPrintable(m_output));
    ServiceControlManager manager(CreateSystemServiceBackend(), kStep, kLimit);
    Received received(manager);
    QCOMPARE(manager.Connect(), 0u);
    QCOMPARE(manager.GetServiceExecutablePath(), Command());
    QCOMPARE(manager.GetState(), ServiceState::Stopped);
    QVERIFY(!ReadRunningSettings(kBlockName));

    QCOMPARE(Run(manager, &ServiceControlManager::Start), qint64(0));
    QCOMPARE(manager.GetState(), ServiceState::Running);
    QTRY_VERIFY_WITH_TIMEOUT(received.states.contains(ServiceState::Running), kNotifyWaitMs);
    std::optional<ManagerSettings> running = ReadRunningSettings(kBlockName);
    QVERIFY(running);
    QCOMPARE(running->tcpPort, m_tcpPort);
    QCOMPARE(running->serviceEnabled, true);

    // Started again while it runs: the system's refusal, which the program shows as nothing.
    QCOMPARE(Run(manager, &ServiceControlManager::Start), qint64(kErrorServiceAlreadyRunning));
    QCOMPARE(Describe(kErrorServiceAlreadyRunning).kind, ServiceMessageKind::None);
    QCOMPARE(manager.GetState(), ServiceState::Running);

    stored.serviceEnabled = false;
    QCOMPARE(store.SaveService(stored), 0u);
    received.states.clear();
    QCOMPARE(Run(manager, &ServiceControlManager::Restart), qint64(0));
    QCOMPARE(manager.GetState(), ServiceState::Running);
    QTRY_VERIFY_WITH_TIMEOUT(
        !received.states.isEmpty() && received.states.last() == ServiceState::Running, kNotifyWaitMs);
    running = ReadRunningSettings(kBlockName);
    QVERIFY(running);
    QCOMPARE(running->serviceEnabled, false);

    received.states.clear();
    QCOMPARE(Run(manager, &ServiceControlManager::Stop), qint64(0));
    QCOMPARE(manager.GetState(), ServiceState::Stopped);
    QTRY_VERIFY_WITH_TIMEOUT(
        !received.states.isEmpty() && received.states.last() == ServiceState::Stopped, kNotifyWaitMs);
    QVERIFY(!ReadRunningSettings(kBlockName));
    QCOMPARE(Run(manager, &ServiceControlManager::Stop), qint64(kErrorServiceNotActive));

    QCOMPARE(received.errors, QList<uint>());
    QCOMPARE(received.disconnected, 0);
}

void TestSystemServiceBackend::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("startFirst"); // with a manager of the long limit
    QTest::addColumn<int>("operation"); // ServiceOperator::Operation
    QTest::addColumn<int>("limitMs"); // of the operation
    QTest::addColumn<qint64>("result");
    QTest::addColumn<int>("state"); // ServiceState afterwards

    QTest::newRow("start pending past the limit")
        << QStringLiteral("service-start-delay=%1").arg(kStartDelayMs) << false << int(ServiceOperator::StartOperation)
        << int(kShortLimit.count()) << qint64(kErrorServiceRequestTimeout) << int(ServiceState::Starting);
    QTest::newRow("start ends stopped") << QStringLiteral("service-start-fails") << false
                                        << int(ServiceOperator::StartOperation) << int(kLimit.count())
                                        << qint64(kErrorServiceStartFailed) << int(ServiceState::Stopped);
    QTest::newRow("stop never ends") << QStringLiteral("service-stop-hang") << true
                                     << int(ServiceOperator::StopOperation) << int(kShortLimit.count())
                                     << qint64(kErrorServiceStopTimedOut) << int(ServiceState::Stopping);
    // Had it tried to start the service after the stop, the system's refusal would be the result.
    QTest::newRow("restart whose stop never ends")
        << QStringLiteral("service-stop-hang") << true << int(ServiceOperator::RestartOperation)
        << int(kShortLimit.count()) << qint64(kErrorServiceStopTimedOut) << int(ServiceState::Stopping);
}

void TestSystemServiceBackend::faults()
{
    QFETCH(QString, fault);
    QFETCH(bool, startFirst);
    QFETCH(int, operation);
    QFETCH(int, limitMs);
    QFETCH(qint64, result);
    QFETCH(int, state);

    const QStringList extra = {QStringLiteral("--fault"), fault};
    QVERIFY2(Install(extra), qPrintable(m_output));
    if (startFirst) {
        // Setting up only: started again after a pause while Wine is not ready for it. The
        // operation under test below is never repeated.
        qint64 started = kWineStartTooSoon;
        for (int attempt = 0; attempt < kSetupStartAttempts && started == kWineStartTooSoon; ++attempt) {
            if (attempt > 0)
                QTest::qWait(500);
            ServiceControlManager starter(CreateSystemServiceBackend(), kStep, kLimit);
            QCOMPARE(starter.Connect(), 0u);
            started = Run(starter, &ServiceControlManager::Start);
        }
        QCOMPARE(started, qint64(0));
    }

    ServiceControlManager manager(CreateSystemServiceBackend(), kStep, std::chrono::milliseconds(limitMs));
    Received received(manager);
    QCOMPARE(manager.Connect(), 0u);
    QCOMPARE(manager.GetServiceExecutablePath(), Command(extra));
    const auto run = operation == ServiceOperator::StartOperation ? &ServiceControlManager::Start
        : operation == ServiceOperator::StopOperation             ? &ServiceControlManager::Stop
                                                                  : &ServiceControlManager::Restart;
    QCOMPARE(Run(manager, run), result);
    QCOMPARE(int(manager.GetState()), state);
    QCOMPARE(received.errors, QList<uint>());
}

void TestSystemServiceBackend::missingService()
{
    QVERIFY2(Install(), qPrintable(m_output));
    QVERIFY2(RunManagerSim({QStringLiteral("--remove-service")}) == 0, qPrintable(m_output));
    ServiceControlManager manager(CreateSystemServiceBackend(), kStep, kLimit);
    QCOMPARE(manager.Connect(), kErrorServiceDoesNotExist);
    QCOMPARE(manager.GetState(), ServiceState::Undefined);
}

void TestSystemServiceBackend::destructionLeavesNoThreadNorHandle()
{
    QVERIFY2(Install(), qPrintable(m_output));
    QThreadPool::globalInstance()->waitForDone();
    const int before = ThreadCount();
    QVERIFY(before > 0);
    {
        ServiceControlManager manager(CreateSystemServiceBackend(), kStep, kLimit);
        Received received(manager);
        QCOMPARE(manager.Connect(), 0u);
        QCOMPARE(Run(manager, &ServiceControlManager::Start), qint64(0));
        QTRY_VERIFY_WITH_TIMEOUT(received.states.contains(ServiceState::Running), kNotifyWaitMs);
        QVERIFY(ThreadCount() > before); // the status watch at least
    }
    // The operation's pool thread goes with the pool's; the watch's own and any the system made
    // for its registration go with the manager.
    QThreadPool::globalInstance()->waitForDone();
    QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() <= before, kNotifyWaitMs);
    // A deleted service lives on, name and all, while a handle to it is open.
    QVERIFY2(RunManagerSim({QStringLiteral("--remove-service")}) == 0, qPrintable(m_output));
    QVERIFY2(Install(), qPrintable(m_output));
}

// While a restart runs no second operation begins, and the manager's end waits for the restart,
// handles open, so that the Manager runs again afterwards.
void TestSystemServiceBackend::restartRunsAloneAndOutlivesTeardown()
{
    QVERIFY2(Install(), qPrintable(m_output));
    {
        ServiceControlManager starter(CreateSystemServiceBackend(), kStep, kLimit);
        QCOMPARE(starter.Connect(), 0u);
        QCOMPARE(Run(starter, &ServiceControlManager::Start), qint64(0));
    }
    {
        ServiceControlManager manager(CreateSystemServiceBackend(), kStep, kLimit);
        QCOMPARE(manager.Connect(), 0u);
        QVERIFY(manager.Restart());
        QVERIFY(!manager.Stop());
        QVERIFY(!manager.Start());
        QVERIFY(!manager.Restart());
    }
    ServiceControlManager after(CreateSystemServiceBackend(), kStep, kLimit);
    QCOMPARE(after.Connect(), 0u);
    QCOMPARE(after.GetState(), ServiceState::Running);
    QCOMPARE(Run(after, &ServiceControlManager::Stop), qint64(0));
}

QTEST_GUILESS_MAIN(TestSystemServiceBackend)
#include "test_system_service_backend_win.moc"
