// korquery behind a resolver that never answers (a silent server of this test, inside a
// private namespace whose resolver waits 10 s twice): host names of clients and of the
// Manager asked are given up with the time-out, and korquery ends soon after it.
#include "generated/TestPrograms.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/StandInManager.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

class TestKorqueryResolver : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lookUpsEndWithTheTimeOut_data();
    void lookUpsEndWithTheTimeOut();

private:
    QUdpSocket m_silentDns;
    QTcpServer m_silentDnsTcp;
    StandInManager m_manager;
};

void TestKorqueryResolver::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("asks the DNS: run it through netns-run.sh (ctest does)");
    QVERIFY2(m_silentDns.bind(QHostAddress::LocalHost, 53), "port 53 inside the namespace");
    QVERIFY(m_silentDnsTcp.listen(QHostAddress::LocalHost, 53));
    // The client at 10.20.0.7 has no name in the hosts file: its look-up goes to the
    // silent server.
    QVERIFY(m_manager.Start(
        {QStringLiteral("--no-shared-block"), QStringLiteral("--clients-file"), QStringLiteral(CLIENTS_FIXTURE)}));
}

void TestKorqueryResolver::lookUpsEndWithTheTimeOut_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    const QString port = QString::number(m_manager.tcpPort);
    QTest::newRow("client names (--resolve)")
        << QStringList {QStringLiteral("--resolve"), QStringLiteral("127.0.0.1"), port} << 0;
    QTest::newRow("client names in CSV") << QStringList {QStringLiteral("--resolve"), QStringLiteral("--csv"),
        QStringLiteral("127.0.0.1"), port}
                                         << 0;
    QTest::newRow("the Manager's own name") << QStringList {QStringLiteral("manager.nowhere.test"), port} << 2;
}

void TestKorqueryResolver::lookUpsEndWithTheTimeOut()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QProcess korquery;
    QElapsedTimer clock;
    clock.start();
    korquery.start(
        QStringLiteral(KORQUERY_PATH), QStringList {QStringLiteral("--timeout"), QStringLiteral("2")} + arguments);
    // The resolver alone would take 20 s for each name; with the time-out of 2 s korquery
    // is done within a few seconds. The wait is generous, for a busy machine.
    const bool ended = korquery.waitForFinished(15000);
    if (!ended) {
        korquery.kill();
        korquery.waitForFinished(2000);
    }
    QVERIFY2(ended, qPrintable(QStringLiteral("still running after %1 ms").arg(clock.elapsed())));
    QCOMPARE(korquery.exitCode(), status);
    qInfo("ended after %lld ms", clock.elapsed());
}

QTEST_GUILESS_MAIN(TestKorqueryResolver)
#include "test_korquery_resolver.moc"
