// The operator's state mapping and its start, stop and restart operations against a scripted
// service, with short steps and limits.
#include "tests/KorControl/FakeServiceBackend.h"
#include "KorControl/ServiceErrors.h"
#include "KorControl/ServiceOperator.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

using Call = FakeServiceBackend::Call;

constexpr auto kStep = 5ms;
constexpr auto kLimit = 200ms;
constexpr int kQueriesInLimit = 40; // kLimit / kStep
constexpr int kWaitMs = 20000;

std::vector<quint32> States(const QList<int>& states)
{
    return std::vector<quint32>(states.begin(), states.end());
}

// A backend with the service "Korvan" open.
struct Service {
    std::shared_ptr<FakeServiceBackend> backend = std::make_shared<FakeServiceBackend>();
    ServiceBackend::Handle handle = backend->OpenKorvan();
};

// The results of one operation as the GUI thread receives them.
// Declared before the operator, so that it outlives a running operation.
struct Outcome {
    void Watch(ServiceOperator& op)
    {
        QObject::connect(&op, &ServiceOperator::Finished, &receiver, [this](uint result) { results << result; });
        QObject::connect(&op, &ServiceOperator::QuerryError, &receiver, [this](uint error) { errors << error; });
        QObject::connect(
            &op, &ServiceOperator::Finished, &receiver, [this] { emitter = QThread::currentThread(); },
            Qt::DirectConnection);
    }

    QObject receiver;
    QList<uint> results;
    QList<uint> errors;
    QThread* emitter = nullptr;
};

} // namespace

class TestServiceOperator : public QObject {
    Q_OBJECT

private slots:
    void getState_data();
    void getState();
    void operation_data();
    void operation();
    void restartStartsOnlyOnceStopped();
    void runsUntilFinished();
    void secondOperationRefused();
    void finishedSeesTheOperatorIdle();
    void destructionWaitsForTheOperation();
};

void TestServiceOperator::getState_data()
{
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<quint32>("queryError");
    QTest::addColumn<quint32>("state");

    const auto state = [](ServiceState s) { return static_cast<quint32>(s); };
    QTest::newRow("stopped") << 1u << 0u << state(ServiceState::Stopped);
    QTest::newRow("start pending") << 2u << 0u << state(ServiceState::Starting);
    QTest::newRow("stop pending") << 3u << 0u << state(ServiceState::Stopping);
    QTest::newRow("running") << 4u << 0u << state(ServiceState::Running);
    QTest::newRow("continue pending") << 5u << 0u << state(ServiceState::Undefined);
    QTest::newRow("pause pending") << 6u << 0u << state(ServiceState::Undefined);
    QTest::newRow("paused") << 7u << 0u << state(ServiceState::Undefined);
    QTest::newRow("query failed") << 4u << 6u << state(ServiceState::Undefined);
    QTest::newRow("access denied") << 4u << 5u << state(ServiceState::Undefined);
}

void TestServiceOperator::getState()
{
    QFETCH(quint32, raw);
    QFETCH(quint32, queryError);
    QFETCH(quint32, state);

    Service service;
    service.backend->SetStates({raw});
    if (queryError != 0)
        service.backend->Fail(Call::QueryState, queryError);
    ServiceOperator op(service.backend, kStep, kLimit);
    op.SetServiceHandle(service.handle);
    QList<uint> errors;
    connect(&op, &ServiceOperator::QuerryError, this, [&errors](uint error) { errors << error; });

    QCOMPARE(static_cast<quint32>(op.GetState()), state);
    QCOMPARE(errors, queryError != 0 ? QList<uint> {queryError} : QList<uint> {});
}

void TestServiceOperator::operation_data()
{
    QTest::addColumn<quint32>("operation");
    QTest::addColumn<QList<int>>("initial");
    QTest::addColumn<QList<int>>("afterStop");
    QTest::addColumn<QList<int>>("afterStart");
    QTest::addColumn<quint32>("stopError");
    QTest::addColumn<quint32>("startError");
    QTest::addColumn<quint32>("queryError");
    QTest::addColumn<quint32>("result");
    QTest::addColumn<QStringList>("controls"); // stop controls and starts, in order
    QTest::addColumn<int>("queries");
    QTest::addColumn<QList<uint>>("errors");

    const quint32 start = ServiceOperator::StartOperation;
    const quint32 stop = ServiceOperator::StopOperation;
    const quint32 restart = ServiceOperator::RestartOperation;
    const QStringList starts {QStringLiteral("Start")};
    const QStringList stops {QStringLiteral("SendStop")};
    const QStringList both {QStringLiteral("SendStop"), QStringLiteral("Start")};
    const QList<int> none;
    const QList<uint> noErrors;

    // operation, initial, after stop, after start, stop error, start error, query error, result, calls, queries
    QTest::newRow("start") << start << QList<int> {1} << none << QList<int> {2, 2, 4} << 0u << 0u << 0u << 0u << starts
                           << 3 << noErrors;
    QTest::newRow("start, running at once")
        << start << QList<int> {1} << none << QList<int> {4} << 0u << 0u << 0u << 0u << starts << 1 << noErrors;
    QTest::newRow("start, stops while starting") << start << QList<int> {1} << none << QList<int> {2, 2, 1} << 0u << 0u
                                                 << 0u << kErrorServiceStartFailed << starts << 3 << noErrors;
    QTest::newRow("start, stop pending while starting")
        << start << QList<int> {1} << none << QList<int> {2, 3} << 0u << 0u << 0u << kErrorServiceStartFailed << starts
        << 2 << noErrors;
    QTest::newRow("start, paused while starting") << start << QList<int> {1} << none << QList<int> {2, 7} << 0u << 0u
                                                  << 0u << kErrorServiceStartFailed << starts << 2 << noErrors;
    QTest::newRow("start, status unreadable") << start << QList<int> {1} << none << QList<int> {4} << 0u << 0u << 6u
                                              << kErrorServiceStartFailed << starts << 1 << QList<uint> {6};
    QTest::newRow("start pending beyond the limit")
        << start << QList<int> {1} << none << QList<int> {2} << 0u << 0u << 0u << kErrorServiceRequestTimeout << starts
        << kQueriesInLimit << noErrors;
    // A start the service did not acknowledge in time is a start that timed out; a stop's 1053 stays.
    QTest::newRow("start, not acknowledged") << start << QList<int> {1} << none << none << 0u << 1053u << 0u
                                             << kErrorServiceRequestTimeout << starts << 0 << noErrors;
    QTest::newRow("stop, not acknowledged")
        << stop << QList<int> {4} << none << none << 1053u << 0u << 0u << 1053u << stops << 0 << noErrors;
    QTest::newRow("start, already running")
        << start << QList<int> {4} << none << none << 0u << 1056u << 0u << 1056u << starts << 0 << noErrors;
    QTest::newRow("stop") << stop << QList<int> {4} << QList<int> {3, 3, 1} << none << 0u << 0u << 0u << 0u << stops
                          << 3 << noErrors;
    QTest::newRow("stop, ends paused") << stop << QList<int> {4} << QList<int> {3, 7} << none << 0u << 0u << 0u << 0u
                                       << stops << 2 << noErrors;
    QTest::newRow("stop, status unreadable")
        << stop << QList<int> {4} << QList<int> {3} << none << 0u << 0u << 6u << 0u << stops << 1 << QList<uint> {6};
    QTest::newRow("stop pending beyond the limit") << stop << QList<int> {4} << QList<int> {3} << none << 0u << 0u << 0u
                                                   << kErrorServiceStopTimedOut << stops << kQueriesInLimit << noErrors;
    QTest::newRow("stop, running beyond the limit")
        << stop << QList<int> {4} << QList<int> {4} << none << 0u << 0u << 0u << kErrorServiceStopTimedOut << stops
        << kQueriesInLimit << noErrors;
    QTest::newRow("stop, access denied") << stop << QList<int> {4} << none << none << 5u << 0u << 0u << 5u << stops << 0
                                         << noErrors;
    QTest::newRow("restart") << restart << QList<int> {4} << QList<int> {3, 1} << QList<int> {2, 4} << 0u << 0u << 0u
                             << 0u << both << 4 << noErrors;
    QTest::newRow("restart of a stopped service") << restart << QList<int> {1} << QList<int> {1} << QList<int> {4}
                                                  << 1062u << 0u << 0u << 1062u << stops << 0 << noErrors;
    QTest::newRow("restart, stop pending beyond the limit")
        << restart << QList<int> {4} << QList<int> {3} << QList<int> {4} << 0u << 0u << 0u << kErrorServiceStopTimedOut
        << stops << kQueriesInLimit << noErrors;
    QTest::newRow("restart, stop access denied")
        << restart << QList<int> {4} << none << QList<int> {4} << 5u << 0u << 0u << 5u << stops << 0 << noErrors;
    QTest::newRow("restart, start fails")
        << restart << QList<int> {4} << QList<int> {1} << none << 0u << 1058u << 0u << 1058u << both << 1 << noErrors;
    QTest::newRow("restart, stops while starting")
        << restart << QList<int> {4} << QList<int> {1} << QList<int> {2, 1} << 0u << 0u << 0u
        << kErrorServiceStartFailed << both << 3 << noErrors;
}

void TestServiceOperator::operation()
{
    QFETCH(quint32, operation);
    QFETCH(QList<int>, initial);
    QFETCH(QList<int>, afterStop);
    QFETCH(QList<int>, afterStart);
    QFETCH(quint32, stopError);
    QFETCH(quint32, startError);
    QFETCH(quint32, queryError);
    QFETCH(quint32, result);
    QFETCH(QStringList, controls);
    QFETCH(int, queries);
    QFETCH(QList<uint>, errors);

    Service service;
    service.backend->SetStates(States(initial));
    service.backend->SetStatesAfterStop(States(afterStop));
    service.backend->SetStatesAfterStart(States(afterStart));
    if (stopError != 0)
        service.backend->Fail(Call::SendStop, stopError);
    if (startError != 0)
        service.backend->Fail(Call::Start, startError);
    if (queryError != 0)
        service.backend->Fail(Call::QueryState, queryError);
    Outcome outcome;
    ServiceOperator op(service.backend, kStep, kLimit);
    op.SetServiceHandle(service.handle);
    outcome.Watch(op);

    op.BeginOperationInThread(static_cast<ServiceOperator::Operation>(operation));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results.size(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!op.IsOperationRunning(), kWaitMs);
    QCOMPARE(outcome.results.front(), result);
    // Delivered in the operator's thread, where its busy flag lives.
    QCOMPARE(outcome.emitter, QThread::currentThread());

    QStringList calls = service.backend->Log();
    calls.erase(
        std::remove_if(calls.begin(), calls.end(),
            [](const QString& call) { return call != QStringLiteral("SendStop") && call != QStringLiteral("Start"); }),
        calls.end());
    QCOMPARE(calls, controls);
    // And one more on the pool thread when it has ended: the state it left, for the dialog to show.
    QCOMPARE(service.backend->Count(Call::QueryState), queries + 1);
    QCOMPARE(outcome.errors, queryError != 0 ? errors + QList<uint> {queryError} : errors);
    QCOMPARE(static_cast<quint32>(op.LastState()), static_cast<quint32>(op.GetState()));
}

// A plain stop that can no longer read the state has done what it could (the table above); a
// restart must not start the service while it may still be stopping: it waits until the state
// reads as stopped again.
void TestServiceOperator::restartStartsOnlyOnceStopped()
{
    Service service;
    service.backend->SetStates({4});
    service.backend->SetStatesAfterStop({1});
    service.backend->SetStatesAfterStart({4});
    Outcome outcome;
    ServiceOperator op(service.backend, kStep, kLimit);
    op.SetServiceHandle(service.handle);
    outcome.Watch(op);
    service.backend->Fail(Call::QueryState, 6, 2);

    QVERIFY(op.Restart());
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results.size(), 1, kWaitMs);
    QCOMPARE(outcome.results.front(), 0u);
    QCOMPARE(outcome.errors, (QList<uint> {6, 6}));
    const QStringList log = service.backend->Log();
    const int start = log.indexOf(QStringLiteral("Start"));
    QVERIFY(start > 0);
    // Two failed reads and the one that saw the service stopped, all before the start.
    QCOMPARE(log.mid(0, start).count(QStringLiteral("QueryState")), 3);

    // A state that never comes back: the restart gives up as a stop that ran out of time.
    service.backend->SetStates({4});
    service.backend->Fail(Call::QueryState, 6);
    outcome.results.clear();
    QVERIFY(op.Restart());
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results.size(), 1, kWaitMs);
    QCOMPARE(outcome.results.front(), kErrorServiceStopTimedOut);
    QCOMPARE(service.backend->Count(Call::Start), 1);
}

// The slots start their operations; the operator tells while one runs, however long.
void TestServiceOperator::runsUntilFinished()
{
    Service service;
    service.backend->SetStatesAfterStart({2});
    Outcome outcome;
    ServiceOperator op(service.backend, kStep, 600s);
    op.SetServiceHandle(service.handle);
    outcome.Watch(op);
    // Lets a start left pending end when a check fails.
    const auto release = qScopeGuard([&service] { service.backend->SetStates({4}); });

    QVERIFY(!op.IsOperationRunning());
    op.Start();
    QVERIFY(op.IsOperationRunning());
    QTRY_VERIFY_WITH_TIMEOUT(service.backend->Count(Call::QueryState) >= 3, kWaitMs);
    QVERIFY(op.IsOperationRunning());
    service.backend->SetStates({4});
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results, QList<uint> {0}, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!op.IsOperationRunning(), kWaitMs);

    service.backend->SetStatesAfterStop({1});
    op.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results, (QList<uint> {0, 0}), kWaitMs);
    service.backend->SetStatesAfterStop({1});
    service.backend->SetStatesAfterStart({4});
    op.Restart();
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results, (QList<uint> {0, 0, 0}), kWaitMs);
    QCOMPARE(service.backend->Log().filter(QRegularExpression(QStringLiteral("^(Start|SendStop)$"))),
        (QStringList {
            QStringLiteral("Start"), QStringLiteral("SendStop"), QStringLiteral("SendStop"), QStringLiteral("Start")}));
}

// Whoever asks (a button, Apply's restart, a second press while the state is unknown), a second
// operation does not begin while one runs: it could end a restart with 1062 or leave the service
// stopped.
void TestServiceOperator::secondOperationRefused()
{
    Service service;
    service.backend->SetStates({4});
    service.backend->SetStatesAfterStop({3, 3, 3, 1});
    service.backend->SetStatesAfterStart({4});
    Outcome outcome;
    ServiceOperator op(service.backend, kStep, kLimit);
    op.SetServiceHandle(service.handle);
    outcome.Watch(op);

    QVERIFY(op.Restart());
    QVERIFY(!op.Stop());
    QVERIFY(!op.Restart());
    QVERIFY(!op.Start());
    QVERIFY(op.IsOperationRunning());
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results, QList<uint> {0}, kWaitMs);
    QCOMPARE(service.backend->Count(Call::SendStop), 1);
    QCOMPARE(service.backend->Count(Call::Start), 1);

    // Once it has finished, the next one begins.
    service.backend->SetStatesAfterStop({1});
    QVERIFY(op.Stop());
    QTRY_COMPARE_WITH_TIMEOUT(outcome.results, (QList<uint> {0, 0}), kWaitMs);
    QCOMPARE(service.backend->Count(Call::SendStop), 2);
}

// A receiver of Finished sees the operator idle, whenever it looks: it shows the buttons the
// service's state allows and may begin the next operation at once.
void TestServiceOperator::finishedSeesTheOperatorIdle()
{
    Service service;
    service.backend->SetStatesAfterStart({2, 4});
    ServiceOperator op(service.backend, kStep, kLimit);
    op.SetServiceHandle(service.handle);
    QList<bool> runningAtFinish;
    QList<bool> nextBegun;
    connect(
        &op, &ServiceOperator::Finished, this,
        [&](uint) {
            runningAtFinish << op.IsOperationRunning();
            if (nextBegun.isEmpty()) {
                service.backend->SetStatesAfterStop({1});
                nextBegun << op.Stop();
            }
        },
        Qt::DirectConnection);

    QVERIFY(op.Start());
    QTRY_COMPARE_WITH_TIMEOUT(runningAtFinish.size(), 2, kWaitMs);
    QCOMPARE(runningAtFinish, (QList<bool> {false, false}));
    QCOMPARE(nextBegun, QList<bool> {true});
    QVERIFY(!op.IsOperationRunning());
}

void TestServiceOperator::destructionWaitsForTheOperation()
{
    // A stop that takes its whole limit; the operator goes while it runs.
    Service service;
    service.backend->SetStatesAfterStop({3});
    {
        Outcome outcome;
        ServiceOperator op(service.backend, kStep, kLimit);
        op.SetServiceHandle(service.handle);
        outcome.Watch(op);
        QVERIFY(op.Stop());
        QTRY_VERIFY_WITH_TIMEOUT(service.backend->Count(Call::QueryState) >= 1, kWaitMs);
    }
    // Nothing of the stop goes on after the operator has gone.
    const int queries = service.backend->Count(Call::QueryState);
    QCOMPARE(queries, kQueriesInLimit + 1); // and the state it left
    QTest::qWait(100);
    QCOMPARE(service.backend->Count(Call::QueryState), queries);
}

QTEST_GUILESS_MAIN(TestServiceOperator)
#include "test_service_operator.moc"
