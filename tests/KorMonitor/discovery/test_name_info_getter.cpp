// Runs inside a private network namespace whose hosts file names 127.0.0.5 as
// pc1.lab.test, 127.0.0.6 as pc2.other.test and 127.0.0.7 as PC3.LAB.TEST, and whose
// resolver is 127.0.0.1, where nothing answers unless a test binds port 53.
#include "KorMonitor/discovery/CNameInfoGetter.h"

#include <QSignalSpy>
#include "tests/support/Strings.h"

#include "tests/support/NetnsGuard.h"

#include <QTest>
#include <QUdpSocket>

#include <future>

namespace {

constexpr quint32 kPc1 = 0x7F000005;
constexpr quint32 kPc2 = 0x7F000006;
constexpr quint32 kPc3 = 0x7F000007;
constexpr quint32 kNameless = 0x7F000009;
// Looked up by no other test: Qt keeps finished look-ups in a cache of its own.
constexpr quint32 kHanging = 0x7F00000A;

} // namespace

class TestNameInfoGetter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!InsidePrivateNamespace())
            QFAIL("uses the network: run it through netns-run.sh (ctest does)");
    }
    void shortening_data();
    void shortening();
    void clientNamesAreCachedAndShortened();
    void oneLookupPerAddressAtATime();
    void resolveOffHidesButKeeps();
    void lookupNowWaitsForTheName();
    void abortReleasesWaitingThreads();
    void processWideInstance();
};

void TestNameInfoGetter::shortening_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("shown");
    QTest::newRow("own domain") << "pc1.lab.test"
                                << "lab.test"
                                << "pc1";
    QTest::newRow("other domain") << "pc1.other.test"
                                  << "lab.test"
                                  << "pc1.other.test";
    QTest::newRow("case counts") << "PC1.LAB.TEST"
                                 << "lab.test"
                                 << "PC1.LAB.TEST";
    QTest::newRow("no dot before the domain") << "xlab.test"
                                              << "lab.test"
                                              << "xlab.test";
    QTest::newRow("the domain itself") << "lab.test"
                                       << "lab.test"
                                       << "lab.test";
    QTest::newRow("no local domain") << "pc1.lab.test"
                                     << ""
                                     << "pc1.lab.test";
}

void TestNameInfoGetter::shortening()
{
    QFETCH(QString, name);
    QFETCH(QString, domain);
    QFETCH(QString, shown);
    QCOMPARE(AbortableQHostInfo::ShortenHostName(name, domain), shown);
}

void TestNameInfoGetter::clientNamesAreCachedAndShortened()
{
    CNameInfoGetter getter(QStringLiteral("lab.test"));
    getter.SetResolve(true);
    QSignalSpy looked(&getter, &CNameInfoGetter::NameLookedUp);
    getter.RequestName(0);
    QCOMPARE(getter.GetName(0), QString());
    for (quint32 address : {kPc1, kPc2, kPc3, kNameless})
        getter.RequestName(address);
    QTRY_COMPARE_WITH_TIMEOUT(looked.count(), 4, 20000);
    QCOMPARE(getter.GetName(kPc1), QStringLiteral("pc1"));
    QCOMPARE(getter.GetName(kPc2), QStringLiteral("pc2.other.test"));
    QCOMPARE(getter.GetName(kPc3), QStringLiteral("PC3.LAB.TEST"));
    QCOMPARE(getter.GetName(kNameless), QStringLiteral("127.0.0.9"));
    // Cached: asking again starts nothing.
    getter.RequestName(kPc1);
    QTest::qWait(300);
    QCOMPARE(looked.count(), 4);
}

void TestNameInfoGetter::oneLookupPerAddressAtATime()
{
    CNameInfoGetter getter {QString()};
    getter.SetResolve(true);
    QSignalSpy looked(&getter, &CNameInfoGetter::NameLookedUp);
    // The completion is delivered to this thread, so all three requests come before it.
    getter.RequestName(kPc1);
    getter.RequestName(kPc1);
    getter.RequestName(kPc1);
    QTRY_COMPARE_WITH_TIMEOUT(looked.count(), 1, 20000);
    QTest::qWait(300);
    QCOMPARE(looked.count(), 1);
    QCOMPARE(getter.GetName(kPc1), QStringLiteral("pc1.lab.test"));
}

void TestNameInfoGetter::resolveOffHidesButKeeps()
{
    CNameInfoGetter getter(QStringLiteral("lab.test"));
    QSignalSpy looked(&getter, &CNameInfoGetter::NameLookedUp);
    getter.RequestName(kPc1); // off at creation: nothing starts
    QTest::qWait(300);
    QCOMPARE(looked.count(), 0);

    getter.SetResolve(true);
    getter.RequestName(kPc1);
    QTRY_COMPARE_WITH_TIMEOUT(looked.count(), 1, 20000);
    getter.SetResolve(false);
    QCOMPARE(getter.GetName(kPc1), QString());
    // Manager names are looked up whatever the switch says (never on the GUI thread).
    auto name = std::async(std::launch::async, [&getter] { return getter.LookupNow(QHostAddress(kPc1)); });
    QCOMPARE(name.get(), QStringLiteral("pc1"));
    getter.SetResolve(true);
    QCOMPARE(getter.GetName(kPc1), QStringLiteral("pc1"));
}

void TestNameInfoGetter::lookupNowWaitsForTheName()
{
    CNameInfoGetter getter(QStringLiteral("lab.test"));
    auto names = std::async(std::launch::async, [&getter] {
        return QStringList {getter.LookupNow(QHostAddress(kPc1)), getter.LookupNow(QHostAddress(kPc2)),
            getter.LookupNow(QHostAddress(kNameless))};
    });
    QCOMPARE(names.get(), (Strings({"pc1", "pc2.other.test", "127.0.0.9"})));
    QVERIFY2(getter.GetName(kPc1).isEmpty(), "Manager names are not cached");
}

void TestNameInfoGetter::abortReleasesWaitingThreads()
{
    // A resolver that never answers keeps the reverse look-up of a nameless address open.
    QUdpSocket silentResolver;
    QVERIFY2(silentResolver.bind(QHostAddress::LocalHost, 53), "cannot bind 127.0.0.1:53 in the namespace");

    CNameInfoGetter getter {QString()};
    std::vector<std::future<QString>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(
            std::async(std::launch::async, [&getter] { return getter.LookupNow(QHostAddress(kHanging)); }));
    QTest::qWait(500);
    for (auto& future : waiting)
        QCOMPARE(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    getter.AbortPending();
    for (auto& future : waiting) {
        QCOMPARE(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        QCOMPARE(future.get(), QString());
    }
}

void TestNameInfoGetter::processWideInstance()
{
    CNameInfoGetter* first = CNameInfoGetter::instance();
    QVERIFY(first);
    QCOMPARE(CNameInfoGetter::instance(), first);
    QVERIFY(!first->IsResolving());
}

QTEST_GUILESS_MAIN(TestNameInfoGetter)
#include "test_name_info_getter.moc"
