/*
 * Checks the order ClientComparator gives to client records, what counts in the equality of
 * CAgentVisibleInfo, and which text a client shows as its host. The sort rows go through Client
 * and HostsSorted and compare just the resulting host names. The two display slots share the
 * CNameInfoGetter singleton, whose switch and names outlive a slot: the first relies on resolution
 * being off, so the second has to switch it off again before it ends.
 */
#include "KorMonitor/records/CAgentVisibleInfo.h"
#include "KorMonitor/records/CClientRecord.h"
#include "KorMonitor/agents/ClientComparator.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"

#include "tests/support/Strings.h"

#include <QTest>

#include <algorithm>
#include <vector>

// Lets the enum be a column type in the test table. It has to stand outside the unnamed namespace
// and before the first use of the type as a column.
Q_DECLARE_METATYPE(ClientComparator::Field)

namespace {

using Field = ClientComparator::Field;

// Key and timeout are passed unsigned but stored as qint32, so 0xFFFFFFFF is held as -1. The rows
// with high values depend on this.
CClientRecord Client(const QString& host, quint32 key, const QString& application, quint32 timeout, const QString& user)
{
    return CClientRecord(host, qint32(key), application, qint32(timeout), user, 0, false);
}

// Takes the list by value, so sorting leaves the caller's records in their order.
QStringList HostsSorted(std::vector<CClientRecord> clients, Field field, bool ascending)
{
    std::stable_sort(clients.begin(), clients.end(), ClientComparator(field, ascending));
    QStringList hosts;
    for (const CClientRecord& client : clients)
        hosts << client.GetHost();
    return hosts;
}

} // namespace

class TestClientRecords : public QObject {
    Q_OBJECT

private slots:
    void sortOrders_data();
    void sortOrders();
    void visibleInfoEqualityIgnoresIdentity();
    void displayHostWithoutResolution();
    void displayHostWithResolution();
};

void TestClientRecords::sortOrders_data()
{
    QTest::addColumn<Field>("field");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("hosts");
    // a: key 1, app "beta", timeout 0xFFFFFFFF, user "Zed"
    // B: key 0xFFFFFFFF, app "Alpha", timeout 5, user "amy"
    // c: key 0x80000000, app "gamma", timeout 0x80000000, user "Bob"
    QTest::newRow("host ascending, case ignored") << Field::Host << true << Strings({"a", "B", "c"});
    QTest::newRow("host descending") << Field::Host << false << Strings({"c", "B", "a"});
    // A signed comparison would put 0x80000000 and 0xFFFFFFFF before 1 and give c, B, a.
    QTest::newRow("key ascending, unsigned") << Field::KeyId << true << Strings({"a", "c", "B"});
    QTest::newRow("key descending, 0xFFFFFFFF first") << Field::KeyId << false << Strings({"B", "c", "a"});
    QTest::newRow("application") << Field::Application << true << Strings({"B", "a", "c"});
    // Signed, the order would be c, a, B, since 5 would be the largest of the three.
    QTest::newRow("timeout, unsigned") << Field::Timeout << true << Strings({"B", "c", "a"});
    QTest::newRow("user, case ignored") << Field::UserId << true << Strings({"B", "c", "a"});
    // A value outside the enum must still give a consistent order, or std::stable_sort would have
    // no valid comparison to work with.
    QTest::newRow("unknown field sorts by host") << Field(17) << true << Strings({"a", "B", "c"});
}

void TestClientRecords::sortOrders()
{
    QFETCH(Field, field);
    QFETCH(bool, ascending);
    QFETCH(QStringList, hosts);
    // The input order c, a, B is none of the expected ones, so a comparator that changes nothing
    // fails on each row.
    const std::vector<CClientRecord> clients = {
        Client(QStringLiteral("c"), 0x80000000u, QStringLiteral("gamma"), 0x80000000u, QStringLiteral("Bob")),
        Client(QStringLiteral("a"), 1, QStringLiteral("beta"), 0xFFFFFFFFu, QStringLiteral("Zed")),
        Client(QStringLiteral("B"), 0xFFFFFFFFu, QStringLiteral("Alpha"), 5, QStringLiteral("amy")),
    };
    QCOMPARE(HostsSorted(clients, field, ascending), hosts);
}

void TestClientRecords::visibleInfoEqualityIgnoresIdentity()
{
    ManagerIdentity first {};
    ManagerIdentity second {};
    // One non-zero element is enough for HasIdentity() to be true.
    second[0] = 7;
    const CAgentVisibleInfo before(QStringLiteral("x"), QStringLiteral("srv"), 5555, first, false, false, false, true);
    // Name, identity and all four flags differ from the first record; address and port are the
    // same, and these alone decide equality.
    const CAgentVisibleInfo after(QStringLiteral("y"), QStringLiteral("srv"), 5555, second, true, true, true, false);
    QVERIFY(before == after);
    QVERIFY(after.HasIdentity());
    QVERIFY(!before.HasIdentity());
    QVERIFY(after.HasIdentity(second));
    // Unlike in CBoundAgentRecord, the case of the address counts here.
    QVERIFY(before
        != CAgentVisibleInfo(QStringLiteral("x"), QStringLiteral("SRV"), 5555, first, false, false, false, true));
    QVERIFY(before
        != CAgentVisibleInfo(QStringLiteral("x"), QStringLiteral("srv"), 5556, first, false, false, false, true));
}

void TestClientRecords::displayHostWithoutResolution()
{
    // Resolution is off until it is switched on: the address text is shown.
    const CClientRecord client(QStringLiteral("127.0.0.1"), 1, QString(), 0, QString(), 0x7F000001, false);
    QCOMPARE(client.GetDisplayHost(), QStringLiteral("127.0.0.1"));
    // With no numeric address there is nothing to resolve, and the host text is shown as it is.
    const CClientRecord noAddress(QStringLiteral("PC-7"), 1, QString(), 0, QString(), 0, false);
    QCOMPARE(noAddress.GetDisplayHost(), QStringLiteral("PC-7"));
}

void TestClientRecords::displayHostWithResolution()
{
    // Names as the look-up thread delivers them; nothing is looked up here.
    CNameInfoGetter* names = CNameInfoGetter::instance();
    // Names are kept even while resolution is off. The number is the IPv4 address in host order:
    // 0x0A000005 is 10.0.0.5.
    names->OnLookupCompleted(0x0A000005, QStringLiteral("zeta"));
    names->OnLookupCompleted(0x0A000006, QStringLiteral("alpha"));
    names->OnLookupCompleted(0x0A000007, QString()); // looked up, no name
    const CClientRecord named5(QStringLiteral("10.0.0.5"), 1, QString(), 0, QString(), 0x0A000005, false);
    const CClientRecord named6(QStringLiteral("10.0.0.6"), 2, QString(), 0, QString(), 0x0A000006, false);
    const CClientRecord nameless(QStringLiteral("10.0.0.7"), 3, QString(), 0, QString(), 0x0A000007, false);
    const CClientRecord unknown(QStringLiteral("10.0.0.8"), 4, QString(), 0, QString(), 0x0A000008, false);

    names->SetResolve(true);
    QCOMPARE(named5.GetDisplayHost(), QStringLiteral("zeta"));
    QCOMPARE(nameless.GetDisplayHost(), QStringLiteral("10.0.0.7"));
    // No result has arrived for this address, so its text is shown, just as for one looked up
    // without a name.
    QCOMPARE(unknown.GetDisplayHost(), QStringLiteral("10.0.0.8"));
    // The host sorts by what it shows.
    std::vector<CClientRecord> clients {named5, named6};
    std::stable_sort(clients.begin(), clients.end(), ClientComparator(Field::Host, true));
    QCOMPARE(clients.front().GetKeyId(), 2);

    names->SetResolve(false); // hidden, not forgotten
    QCOMPARE(named5.GetDisplayHost(), QStringLiteral("10.0.0.5"));
    names->SetResolve(true);
    QCOMPARE(named5.GetDisplayHost(), QStringLiteral("zeta"));
    names->SetResolve(false);
}

QTEST_GUILESS_MAIN(TestClientRecords)
#include "test_client_records.moc"
