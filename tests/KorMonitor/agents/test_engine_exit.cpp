// The agent manager goes at once at program end, whatever its Managers and the resolver
// do: bound Managers whose host names never resolve (a DNS server that never answers),
// finds whose names are being looked up, and peers that accept and never answer. Runs in
// a private namespace whose resolver is a silent server of this test.
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "tests/support/NetnsGuard.h"
#include "KorMonitor/net/SocketLayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <memory>

class TestEngineExit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void goneAtOnceWithLookUpsAndHangingPeers();
};

void TestEngineExit::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("asks the resolver: run it through netns-run.sh (ctest does)");
    QVERIFY(StartSocketLibrary() == 0);
    qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    qputenv("KORVAN_SHARED_BLOCK_NAME",
        QStringLiteral("Local\\kortest_exit_%1").arg(QCoreApplication::applicationPid()).toUtf8());
    CNameInfoGetter::instance();
}

void TestEngineExit::goneAtOnceWithLookUpsAndHangingPeers()
{
    // The resolver of this namespace: receives every question, answers none.
    QUdpSocket silentDns;
    QVERIFY2(silentDns.bind(QHostAddress::LocalHost, 53), "port 53 inside the namespace");
    QTcpServer silentDnsTcp;
    QVERIFY(silentDnsTcp.listen(QHostAddress::LocalHost, 53));
    // A peer that accepts and never answers.
    QTcpServer hanging;
    QVERIFY(hanging.listen(QHostAddress::LocalHost, 0));

    SearchSettings settings;
    settings.UsePassive = settings.UseActive = settings.UseDns = false;
    settings.SendRecvTimeout = 10;
    settings.UpdateUnselectedInterval = 1;
    auto manager = std::make_unique<CAgentManager>(settings, nullptr, QStringLiteral("lab.test"));

    QVector<CBoundAgentRecord> records;
    for (int i = 0; i < 20; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("bound-%1.lab.test").arg(i), 5555, QString()));
    for (int i = 0; i < 5; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("127.0.0.%1").arg(2 + i), hanging.serverPort(), QString()));
    manager->MergeAsync(records);
    // Finds whose admission waits for a look-up: a DNS target to resolve, and announcements
    // from addresses whose names are asked for.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(QMetaObject::invokeMethod(manager.get(), "OnFoundManagerByDns",
            Q_ARG(QString, QStringLiteral("found-%1.lab.test").arg(i)), Q_ARG(ushort, ushort(5555))));
        QByteArray identity(16, char(i + 1));
        QVERIFY(QMetaObject::invokeMethod(manager.get(), "OnFoundManagerByPassive", Q_ARG(QByteArray, identity),
            Q_ARG(uint, 0xC0000201u + uint(i)), Q_ARG(ushort, ushort(5555))));
    }
    QTRY_COMPARE(manager->GetAgents().size(), 25);
    QTest::qWait(1500); // every worker and admission is now waiting for the resolver or a peer
    QVERIFY(silentDns.hasPendingDatagrams());
    QCOMPARE(CNetAgent::LiveWorkers(), 25);

    QElapsedTimer timer;
    timer.start();
    ShutdownSockets();
    manager.reset();
    const qint64 elapsed = timer.elapsed();
    qInfo("agent manager gone %lld ms after closing the sockets", elapsed);
    QCOMPARE(CNetAgent::LiveWorkers(), 0);
    // The resolver gives up only after 20 s; "at once" leaves a wide margin for a busy machine.
    QVERIFY2(elapsed < 3000, "the teardown waited for the resolver or a peer");
}

QTEST_GUILESS_MAIN(TestEngineExit)
#include "test_engine_exit.moc"
