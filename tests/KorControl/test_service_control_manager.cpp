// Connecting to the service, the executable path, the forwarded signals and the teardown.
#include "tests/KorControl/FakeServiceBackend.h"
#include "KorControl/ServiceControlManager.h"
#include "KorControl/ServiceErrors.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

using Call = FakeServiceBackend::Call;

constexpr auto kStep = 5ms;
constexpr auto kLimit = 200ms;
constexpr int kWaitMs = 20000;

// The manager's signals as the GUI thread receives them.
struct Received {
    void Watch(ServiceControlManager& manager)
    {
        QObject::connect(&manager, &ServiceControlManager::Disconnected, &receiver, [this] { ++disconnected; });
        QObject::connect(&manager, &ServiceControlManager::StateUpdated, &receiver, [this] { ++stateUpdated; });
        QObject::connect(&manager, &ServiceControlManager::Error, &receiver, [this](uint error) { errors << error; });
        QObject::connect(
            &manager, &ServiceControlManager::OperationFinished, &receiver, [this](uint result) { results << result; });
    }

    QObject receiver;
    int disconnected = 0;
    int stateUpdated = 0;
    QList<uint> errors;
    QList<uint> results;
};

} // namespace

class TestServiceControlManager : public QObject {
    Q_OBJECT

private slots:
    void connect_data();
    void connect();
    void executablePath_data();
    void executablePath();
    void forwardsSignals();
    void destructionClosesAndJoins();
};

void TestServiceControlManager::connect_data()
{
    QTest::addColumn<quint32>("managerError");
    QTest::addColumn<quint32>("serviceError");
    QTest::addColumn<quint32>("registerError");
    QTest::addColumn<int>("registerFailures"); // -1: every registration
    QTest::addColumn<quint32>("result");
    QTest::addColumn<int>("serviceOpens");
    QTest::addColumn<int>("serviceCloses");

    QTest::newRow("connects") << 0u << 0u << 0u << 0 << 0u << 1 << 0;
    QTest::newRow("lagging client twice") << 0u << 0u << 1294u << 2 << 0u << 3 << 2;
    QTest::newRow("lagging client four times") << 0u << 0u << 1294u << 4 << 0u << 5 << 4;
    QTest::newRow("lagging client on every attempt") << 0u << 0u << 1294u << -1 << 1294u << 5 << 5;
    QTest::newRow("registration refused") << 0u << 0u << 1072u << -1 << 1072u << 1 << 0;
    QTest::newRow("missing service") << 0u << 1060u << 0u << 0 << 1060u << 1 << 0;
    QTest::newRow("access denied to the service") << 0u << 5u << 0u << 0 << 5u << 1 << 0;
    QTest::newRow("access denied to the manager") << 5u << 0u << 0u << 0 << 5u << 0 << 0;
}

void TestServiceControlManager::connect()
{
    QFETCH(quint32, managerError);
    QFETCH(quint32, serviceError);
    QFETCH(quint32, registerError);
    QFETCH(int, registerFailures);
    QFETCH(quint32, result);
    QFETCH(int, serviceOpens);
    QFETCH(int, serviceCloses);

    auto backend = std::make_shared<FakeServiceBackend>();
    if (managerError != 0)
        backend->Fail(Call::OpenManager, managerError);
    if (serviceError != 0)
        backend->Fail(Call::OpenNamedService, serviceError);
    if (registerError != 0)
        backend->Fail(Call::Register, registerError, registerFailures);
    {
        Received received;
        ServiceControlManager manager(backend, kStep, kLimit);
        received.Watch(manager);

        QCOMPARE(manager.Connect(), result);
        const QStringList log = backend->Log();
        QCOMPARE(log.front(), QStringLiteral("OpenManager(0x20001)"));
        QCOMPARE(log.filter(QStringLiteral("OpenNamedService")).size(), serviceOpens);
        for (const QString& open : log.filter(QStringLiteral("OpenNamedService")))
            QCOMPARE(open, QStringLiteral("OpenNamedService(Korvan,0x35)"));
        QCOMPARE(log.filter(QStringLiteral("Close(service)")).size(), serviceCloses);
        QCOMPARE(FakeServiceBackend::LiveWatchThreads(), result == 0 ? 1 : 0);

        // Only a connected operator can read the state.
        QCOMPARE(manager.GetState(), result == 0 ? ServiceState::Stopped : ServiceState::Undefined);
        QCOMPARE(received.errors, result == 0 ? QList<uint> {} : QList<uint> {kErrorInvalidHandle});
    }
    QCOMPARE(backend->OpenHandles(), 0);
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 0);
}

void TestServiceControlManager::executablePath_data()
{
    QTest::addColumn<quint32>("error");
    QTest::addColumn<QString>("path");

    QTest::newRow("configured") << 0u << QStringLiteral("C:\\Program Files\\Korvan\\Менеджер\\korvan.exe");
    QTest::newRow("access denied") << 5u << QString();
    QTest::newRow("no buffer") << 8u << QString();
}

void TestServiceControlManager::executablePath()
{
    QFETCH(quint32, error);
    QFETCH(QString, path);

    auto backend = std::make_shared<FakeServiceBackend>();
    backend->SetExecutablePath(QStringLiteral("C:\\Program Files\\Korvan\\Менеджер\\korvan.exe"));
    if (error != 0)
        backend->Fail(Call::QueryExecutablePath, error);
    ServiceControlManager manager(backend, kStep, kLimit);
    QSignalSpy errors(&manager, &ServiceControlManager::Error);
    QCOMPARE(manager.Connect(), 0u);

    const QString result = manager.GetServiceExecutablePath();
    QCOMPARE(result, path);
    QCOMPARE(result.isNull(), path.isNull());
    QCOMPARE(errors.size(), error != 0 ? 1 : 0);
    if (error != 0)
        QCOMPARE(errors.front().front().toUInt(), error);
}

// The operator's and the notifier's signals reach the manager's own.
void TestServiceControlManager::forwardsSignals()
{
    auto backend = std::make_shared<FakeServiceBackend>();
    Received received;
    ServiceControlManager manager(backend, kStep, kLimit);
    received.Watch(manager);
    QCOMPARE(manager.Connect(), 0u);

    backend->SetStatesAfterStart({2, 4});
    manager.Start();
    QTRY_COMPARE_WITH_TIMEOUT(received.results, QList<uint> {0}, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.IsOperationRunning(), kWaitMs);
    QCOMPARE(manager.GetState(), ServiceState::Running);
    // The operation's reads told each change (start pending, running) before its end.
    QCOMPARE(received.stateUpdated, 2);

    backend->SetStatesAfterStop({3});
    manager.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(received.results, (QList<uint> {0, kErrorServiceStopTimedOut}), kWaitMs);
    manager.Restart();
    QTRY_COMPARE_WITH_TIMEOUT(
        received.results, (QList<uint> {0, kErrorServiceStopTimedOut, kErrorServiceStopTimedOut}), kWaitMs);
    QCOMPARE(backend->Count(Call::Start), 1);

    received.stateUpdated = 0;
    backend->Notify();
    QTRY_COMPARE_WITH_TIMEOUT(received.stateUpdated, 1, kWaitMs);
    QCOMPARE(received.disconnected, 0);

    backend->Fail(Call::QueryState, 5, 1);
    QCOMPARE(manager.GetState(), ServiceState::Undefined);
    QTRY_COMPARE_WITH_TIMEOUT(received.errors, QList<uint> {5}, kWaitMs);

    backend->Fail(Call::Register, 1072);
    backend->Notify();
    QTRY_COMPARE_WITH_TIMEOUT(received.disconnected, 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(FakeServiceBackend::LiveWatchThreads(), 0, kWaitMs);
    QCOMPARE(received.stateUpdated, 1);
}

// The handles are closed, service first, and no thread is left, even with an operation running.
// The program ends while a restart runs: the restart is carried through to the running service
// with its handle still open; only then are the handles closed and the notifier joined.
void TestServiceControlManager::destructionClosesAndJoins()
{
    auto backend = std::make_shared<FakeServiceBackend>();
    backend->SetStates({4});
    backend->SetStatesAfterStop({3, 3, 3, 1});
    backend->SetStatesAfterStart({2, 2, 2, 4});
    {
        ServiceControlManager manager(backend, kStep, 600s);
        QCOMPARE(manager.Connect(), 0u);
        QVERIFY(manager.Restart());
        QTRY_VERIFY_WITH_TIMEOUT(backend->Count(Call::QueryState) >= 1, kWaitMs);
        QVERIFY(manager.IsOperationRunning());
        QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 1);
    }
    QCOMPARE(backend->OpenHandles(), 0);
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 0);
    const QStringList log = backend->Log();
    const QStringList closes = log.filter(QStringLiteral("Close("));
    QCOMPARE(closes, (QStringList {QStringLiteral("Close(service)"), QStringLiteral("Close(manager)")}));
    // Every state was read through the open handle, up to the running service, and the start
    // came before the handle was closed.
    const int closed = log.indexOf(QStringLiteral("Close(service)"));
    QVERIFY(log.indexOf(QStringLiteral("Start")) >= 0);
    QVERIFY(log.indexOf(QStringLiteral("Start")) < closed);
    QCOMPARE(log.mid(0, closed).count(QStringLiteral("QueryState")), 10); // on connecting, 4 + 4, and the state left
    QCOMPARE(log.mid(closed).count(QStringLiteral("QueryState")), 0);
    // The restart ended as it would have with the program still there: the start succeeded and
    // the last state read was the running service. (Its result, queued to the object's thread,
    // goes with the object.)
    QCOMPARE(log.filter(QStringLiteral("Start")).size(), 1);
    QCOMPARE(backend->LastStateRead(), 4u); // SERVICE_RUNNING
}

QTEST_GUILESS_MAIN(TestServiceControlManager)
#include "test_service_control_manager.moc"
