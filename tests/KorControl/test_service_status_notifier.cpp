// The status notifier's thread: what it reports, and that it always ends and is joined.
#include "tests/KorControl/FakeServiceBackend.h"
#include "KorControl/ServiceErrors.h"
#include "KorControl/ServiceStatusNotifier.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

using Call = FakeServiceBackend::Call;

constexpr int kWaitMs = 20000;

// The notifier's signals as the GUI thread receives them.
struct Received {
    void Watch(ServiceStatusNotifier& notifier)
    {
        QObject::connect(&notifier, &ServiceStatusNotifier::StateUpdated, &receiver, [this] { ++stateUpdated; });
        QObject::connect(&notifier, &ServiceStatusNotifier::Disconnected, &receiver, [this] { ++disconnected; });
    }

    QObject receiver;
    int stateUpdated = 0;
    int disconnected = 0;
};

} // namespace

class TestServiceStatusNotifier : public QObject {
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
    void firstRegistrationFails_data();
    void firstRegistrationFails();
    void stopEndsWithoutSignal();
    void destructionJoins();
    void startAgainReplacesThread();
};

void TestServiceStatusNotifier::reports_data()
{
    QTest::addColumn<int>("notifications");
    QTest::addColumn<quint32>("registerError"); // of every registration after the first
    QTest::addColumn<int>("waitError"); // -1: the wait does not fail
    QTest::addColumn<int>("stateUpdated");
    QTest::addColumn<int>("disconnected");
    QTest::addColumn<bool>("threadEnds");

    QTest::newRow("status change") << 1 << 0u << -1 << 1 << 0 << false;
    QTest::newRow("three status changes") << 3 << 0u << -1 << 3 << 0 << false;
    QTest::newRow("re-registration fails") << 1 << 1072u << -1 << 0 << 1 << true;
    QTest::newRow("re-registration lags") << 1 << 1294u << -1 << 0 << 1 << true;
    QTest::newRow("wait fails") << 0 << 0u << 6 << 0 << 1 << true;
    QTest::newRow("wait fails without an error") << 0 << 0u << 0 << 0 << 0 << true;
}

void TestServiceStatusNotifier::reports()
{
    QFETCH(int, notifications);
    QFETCH(quint32, registerError);
    QFETCH(int, waitError);
    QFETCH(int, stateUpdated);
    QFETCH(int, disconnected);
    QFETCH(bool, threadEnds);

    auto backend = std::make_shared<FakeServiceBackend>();
    const ServiceBackend::Handle service = backend->OpenKorvan();
    Received received;
    ServiceStatusNotifier notifier(backend);
    received.Watch(notifier);

    QCOMPARE(notifier.Start(service), 0u);
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 1);
    if (registerError != 0)
        backend->Fail(Call::Register, registerError);
    for (int i = 0; i < notifications; ++i)
        backend->Notify();
    if (waitError >= 0)
        backend->FailWait(static_cast<quint32>(waitError));

    if (threadEnds) {
        QTRY_COMPARE_WITH_TIMEOUT(FakeServiceBackend::LiveWatchThreads(), 0, kWaitMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(received.stateUpdated, stateUpdated, kWaitMs);
        QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 1);
        QCOMPARE(backend->Count(Call::Register), 1 + notifications);
        notifier.Stop();
    }
    QCoreApplication::processEvents(); // what the ended thread emitted
    QCOMPARE(received.stateUpdated, stateUpdated);
    QCOMPARE(received.disconnected, disconnected);
}

void TestServiceStatusNotifier::firstRegistrationFails_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<quint32>("error");

    QTest::newRow("lagging client") << static_cast<int>(Call::Register) << kErrorServiceNotifyClientLagging;
    QTest::newRow("registration refused") << static_cast<int>(Call::Register) << 5u;
    QTest::newRow("no stop event") << static_cast<int>(Call::CreateStatusWatch) << 1450u;
}

void TestServiceStatusNotifier::firstRegistrationFails()
{
    QFETCH(int, call);
    QFETCH(quint32, error);

    auto backend = std::make_shared<FakeServiceBackend>();
    const ServiceBackend::Handle service = backend->OpenKorvan();
    backend->Fail(static_cast<Call>(call), error);
    Received received;
    ServiceStatusNotifier notifier(backend);
    received.Watch(notifier);

    QCOMPARE(notifier.Start(service), error);
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 0);
    backend->Notify();
    QCoreApplication::processEvents();
    QCOMPARE(received.stateUpdated, 0);
    QCOMPARE(received.disconnected, 0);
}

void TestServiceStatusNotifier::stopEndsWithoutSignal()
{
    auto backend = std::make_shared<FakeServiceBackend>();
    const ServiceBackend::Handle service = backend->OpenKorvan();
    Received received;
    ServiceStatusNotifier notifier(backend);
    received.Watch(notifier);

    notifier.Stop(); // idle: nothing to do
    QCOMPARE(notifier.Start(service), 0u);
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 1);
    notifier.Stop();
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 0);
    QCOMPARE(backend->CancelledWaits(), 1);
    notifier.Stop();

    backend->Notify();
    QCoreApplication::processEvents();
    QCOMPARE(received.stateUpdated, 0);
    QCOMPARE(received.disconnected, 0);
    QCOMPARE(backend->Count(Call::Register), 1);
}

void TestServiceStatusNotifier::destructionJoins()
{
    auto backend = std::make_shared<FakeServiceBackend>();
    const ServiceBackend::Handle service = backend->OpenKorvan();
    {
        ServiceStatusNotifier notifier(backend);
        QCOMPARE(notifier.Start(service), 0u);
        QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 1);
    }
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 0);
    QCOMPARE(backend->CancelledWaits(), 1);
}

void TestServiceStatusNotifier::startAgainReplacesThread()
{
    auto backend = std::make_shared<FakeServiceBackend>();
    const ServiceBackend::Handle service = backend->OpenKorvan();
    Received received;
    ServiceStatusNotifier notifier(backend);
    received.Watch(notifier);

    QCOMPARE(notifier.Start(service), 0u);
    QCOMPARE(notifier.Start(service), 0u);
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 1);
    QCOMPARE(backend->CancelledWaits(), 1);
    QCOMPARE(backend->Count(Call::CreateStatusWatch), 2);

    backend->Notify();
    QTRY_COMPARE_WITH_TIMEOUT(received.stateUpdated, 1, kWaitMs);
    notifier.Stop();
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(received.stateUpdated, 1);
    QCOMPARE(received.disconnected, 0);
}

QTEST_GUILESS_MAIN(TestServiceStatusNotifier)
#include "test_service_status_notifier.moc"
