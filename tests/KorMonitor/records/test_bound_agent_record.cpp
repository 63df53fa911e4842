/*
 * Checks how CBoundAgentRecord turns into its comma-separated text and back, which addresses and
 * names it accepts, when two records clash and when they are equal. Qt Test runs a slot once for
 * each row of the table that its _data partner fills, so a new case is usually just a new row. The
 * slots share no state and can run alone or in any order. The conflict rows are built with
 * FromString, so an error in parsing shows up there as well.
 */
#include "KorMonitor/records/CAgentVisibleInfo.h"
#include "KorMonitor/records/CBoundAgentRecord.h"

#include <QTest>
#include <QVector>

class TestBoundAgentRecord : public QObject {
    Q_OBJECT

private slots:
    void textFormRoundTrip_data();
    void textFormRoundTrip();
    void fromStringParts_data();
    void fromStringParts();
    void addressSyntax_data();
    void addressSyntax();
    void conflicts_data();
    void conflicts();
    void namesTheStoredFormCannotCarry_data();
    void namesTheStoredFormCannotCarry();
    void equalityIgnoresCase();
    void bindingAListedManager();
};

// Column names and types have to match the QFETCH lines of the partner slot. A plain literal
// streamed into a row becomes a QString read as UTF-8, which is why Cyrillic text needs no wrapper
// here.
void TestBoundAgentRecord::textFormRoundTrip_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // An empty name keeps its place in the text, hence the two commas at the end.
    QTest::newRow("empty name") << "192.168.1.10" << 4000 << ""
                                << "192.168.1.10,4000,,";
    QTest::newRow("with name") << "srv-1.lab" << 22222 << "Склад"
                               << "srv-1.lab,22222,Склад,";
}

void TestBoundAgentRecord::textFormRoundTrip()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, name);
    QFETCH(QString, text);
    const CBoundAgentRecord record(address, quint16(port), name);
    QCOMPARE(record.ToString(), text);
    const CBoundAgentRecord back = CBoundAgentRecord::FromString(text);
    // The getters are compared exactly before the records are, because == ignores case: a host
    // that came back as "HOST" would pass the last check alone.
    QCOMPARE(back.GetAddress(), address);
    QCOMPARE(int(back.GetPort()), port);
    QCOMPARE(back.GetName(), name);
    QVERIFY(back == record);
}

void TestBoundAgentRecord::fromStringParts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // Written by a version that let a comma into a name: read as it always was.
    QTest::newRow("stored name with a comma loads cut") << "host,5555,Отдел, кадров,"
                                                        << "host" << 5555 << "Отдел" << true;
    // A missing port reads as 0, which makes the record invalid although its address was taken.
    QTest::newRow("one part") << "host"
                              << "host" << 0 << "" << false;
    // The whole part has to be a number: "55x5" gives 0, not 55. The name after it is still read.
    QTest::newRow("port not a number") << "host,55x5,n,"
                                       << "host" << 0 << "n" << false;
    // 65535 is the highest port; one more gives port 0 and so an invalid record, not an error.
    QTest::newRow("port above 16 bits") << "host,65536,n,"
                                        << "host" << 0 << "n" << false;
    // Empty parts are dropped before positions are counted: ",,host,,5555,,n,," leaves host, 5555
    // and n. For the same reason a record saved with an empty name reads back as two parts.
    QTest::newRow("empty parts dropped") << ",,host,,5555,,n,,"
                                         << "host" << 5555 << "n" << true;
    QTest::newRow("further parts ignored") << "host,5555,n,extra,more,"
                                           << "host" << 5555 << "n" << true;
    QTest::newRow("empty text") << ""
                                << "" << 0 << "" << false;
}

void TestBoundAgentRecord::fromStringParts()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, name);
    QFETCH(bool, valid);
    const CBoundAgentRecord record = CBoundAgentRecord::FromString(text);
    QCOMPARE(record.GetAddress(), address);
    QCOMPARE(int(record.GetPort()), port);
    QCOMPARE(record.GetName(), name);
    QCOMPARE(record.IsValid(), valid);
}

void TestBoundAgentRecord::addressSyntax_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("one character") << "a" << false;
    // Two characters are the shortest address accepted.
    QTest::newRow("two characters") << "a1" << true;
    QTest::newRow("dotted IPv4") << "192.168.1.1" << true;
    QTest::newRow("host name") << "srv-01.corp.example" << true;
    QTest::newRow("Cyrillic host name") << "сервер-1.лаб" << true;
    // QString holds such a letter as two surrogate code units, neither of which is a letter by
    // itself, so the check has to look at whole code points.
    QTest::newRow("letter outside the basic plane") << QString::fromUtf8("a\xF0\x9D\x90\x80") << true;
    QTest::newRow("leading dot") << ".host" << false;
    QTest::newRow("trailing dot") << "host." << false;
    QTest::newRow("leading hyphen") << "-host" << false;
    QTest::newRow("trailing hyphen") << "host-" << false;
    // A separator needs a letter or digit on both sides, so neither an empty label nor a label
    // that starts with a hyphen passes.
    QTest::newRow("two dots") << "a..b" << false;
    QTest::newRow("dot then hyphen") << "a.-b" << false;
    QTest::newRow("address with port") << "10.0.0.1:5555" << false;
    QTest::newRow("underscore") << "my_host" << false;
    QTest::newRow("space") << "my host" << false;
    // The check covers characters and separators, not the meaning of the numbers: 999 and a fifth
    // part both pass.
    QTest::newRow("five-part address is not checked") << "999.1.1.1.1" << true;
    QTest::newRow("empty") << "" << false;
}

void TestBoundAgentRecord::addressSyntax()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(CBoundAgentRecord::IsValidAddress(address), valid);
}

void TestBoundAgentRecord::conflicts_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("byName");
    QTest::addColumn<bool>("byAddress");
    QTest::newRow("names differ in case") << "a.lab,1,Склад,"
                                          << "b.lab,2,СКЛАД," << true << false;
    // Without a name the address stands in for it, so these two clash by name while ports 1 and 2
    // keep them apart by address.
    QTest::newRow("no names, addresses differ in case, other port") << "Host.lab,1,,"
                                                                    << "host.LAB,2,," << true << false;
    // An address conflict needs the same host, case ignored, and the same port; the next row
    // changes just the port and has no conflict.
    QTest::newRow("same address and port, other names") << "host,5,x,"
                                                        << "HOST,5,y," << false << true;
    QTest::newRow("same address, other port") << "host,5,x,"
                                              << "host,6,y," << false << false;
    QTest::newRow("nothing in common") << "a1,5,x,"
                                       << "b2,6,y," << false << false;
}

void TestBoundAgentRecord::conflicts()
{
    QFETCH(QString, existing);
    QFETCH(QString, candidate);
    QFETCH(bool, byName);
    QFETCH(bool, byAddress);
    // The unrelated record comes first so that a match has to be found beyond the start of the
    // range.
    const QVector<CBoundAgentRecord> list
        = {CBoundAgentRecord::FromString(QStringLiteral("other,9,Другой,")), CBoundAgentRecord::FromString(existing)};
    const CBoundAgentRecord record = CBoundAgentRecord::FromString(candidate);
    QCOMPARE(record.HasNameConflictRange(list.begin(), list.end()), byName);
    QCOMPARE(record.HasAddressConflictRange(list.begin(), list.end()), byAddress);
    QCOMPARE(record.HasConflictRange(list.begin(), list.end()), byName || byAddress);
    // The range is half open: it holds the unrelated record alone, so the clash with the second
    // one must not be reported.
    QVERIFY(!record.HasConflictRange(list.begin(), list.begin() + 1));
}

void TestBoundAgentRecord::namesTheStoredFormCannotCarry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("storable");
    // The comma separates the parts of the text form, so such a name would come back cut after
    // "Отдел".
    QTest::newRow("comma") << "Отдел, кадров" << false;
    QTest::newRow("trailing comma") << "Отдел," << false;
    // The zero is appended as a QChar because a zero inside a plain literal would end the string
    // there.
    QTest::newRow("zero code unit") << QStringLiteral("Отдел") + QChar(0) << false;
    QTest::newRow("tab") << "Отдел\tкадров" << false;
    QTest::newRow("line break") << "Отдел\nкадров" << false;
    QTest::newRow("plain") << "Отдел кадров (2 этаж); №5" << true;
    QTest::newRow("empty") << "" << true;
}

void TestBoundAgentRecord::namesTheStoredFormCannotCarry()
{
    QFETCH(QString, name);
    QFETCH(bool, storable);
    QCOMPARE(CBoundAgentRecord::IsStorableName(name), storable);
    const CBoundAgentRecord record(QStringLiteral("host"), 5555, name);
    // Host and port are good in each row, so validity depends on the name alone.
    QCOMPARE(record.IsValid(), storable);
    // What is valid comes back from its text form unchanged.
    if (storable)
        QCOMPARE(CBoundAgentRecord::FromString(record.ToString()).GetName(), name);
}

void TestBoundAgentRecord::equalityIgnoresCase()
{
    QVERIFY(CBoundAgentRecord(QStringLiteral("Host"), 5, QStringLiteral("N"))
        == CBoundAgentRecord(QStringLiteral("hOST"), 5, QStringLiteral("n")));
    QVERIFY(CBoundAgentRecord(QStringLiteral("Host"), 5, QStringLiteral("N"))
        != CBoundAgentRecord(QStringLiteral("Host"), 6, QStringLiteral("N")));
    QVERIFY(CBoundAgentRecord(QStringLiteral("Host"), 5, QStringLiteral("N"))
        != CBoundAgentRecord(QStringLiteral("Host"), 5, QStringLiteral("M")));
    // The constructor trims spaces around the address, which keeps " host " and "host" from
    // becoming two different managers.
    QCOMPARE(CBoundAgentRecord(QStringLiteral("  spaced  "), 5, QString()).GetAddress(), QStringLiteral("spaced"));
}

void TestBoundAgentRecord::bindingAListedManager()
{
    // The name of the listed manager is deliberately different from its address, so that a copied
    // name would show.
    const CAgentVisibleInfo info(
        QStringLiteral("Склад"), QStringLiteral("srv.lab"), 5555, ManagerIdentity {}, false, false, false, true);
    const CBoundAgentRecord record(info);
    QCOMPARE(record.GetAddress(), QStringLiteral("srv.lab"));
    QCOMPARE(record.GetPort(), quint16(5555));
    // Address and port are taken over, the name is not; the visible name then falls back to the
    // address.
    QVERIFY(record.GetName().isEmpty());
    QCOMPARE(record.GetVisibleName(), QStringLiteral("srv.lab"));
}

// Needs no GUI, just a QCoreApplication. The .moc include after it is required because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestBoundAgentRecord)
#include "test_bound_agent_record.moc"
