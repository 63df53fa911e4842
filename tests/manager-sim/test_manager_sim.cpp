// The stand-in Manager, queried and searched with KorMonitor's own protocol code. Runs
// inside a private network namespace with two interfaces, so its broadcasts stay there.
#include "DiscoveryDatagrams.h"
#include "ManagerConfigStore.h"
#include "QueryProtocol.h"
#include "SharedValueBlock.h"
#include "SocketLayer.h"
#include "StandInManager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

struct QueryResult {
    QString failure; // empty on success
    ReplyHeader header;
    QVector<CClientRecord> clients;
};

// One query exchange over loopback, as KorMonitor makes it.
QueryResult Query(quint16 port)
{
    QueryResult result;
    TrackedSocket socket = ConnectWithTimeout(MakeSocketAddress(0x7F000001, port), 3000);
    if (!socket.isValid()) {
        result.failure = QStringLiteral("connect");
        return result;
    }
    SetSendTimeout(socket.handle(), 3000);
    SetReceiveTimeout(socket.handle(), 3000);
    const auto request = BuildQueryRequest();
    std::uint8_t header[kReplyHeaderSize];
    if (!SendAll(socket.handle(), request.data(), request.size())
        || !ReceiveExactly(socket.handle(), header, sizeof header)) {
        result.failure = QStringLiteral("header");
        return result;
    }
    const std::optional<ReplyHeader> checked = CheckReplyHeader(header, sizeof header);
    if (!checked) {
        result.failure = QStringLiteral("check");
        return result;
    }
    result.header = *checked;
    std::vector<std::uint8_t> payload(checked->payloadLength);
    if (!ReceiveExactly(socket.handle(), payload.data(), payload.size())) {
        result.failure = QStringLiteral("payload");
        return result;
    }
    result.clients = ParseClientList(payload.data(), payload.size(), 0x7F000001);
    return result;
}

QString Hex(const ManagerIdentity& identity)
{
    return QString::fromStdString(IdentityToHex(identity));
}

} // namespace

class TestManagerSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void servesItsClients();
    void faults_data();
    void faults();
    void answersSearchesWithAHello_data();
    void answersSearchesWithAHello();
    void announcesByBroadcastAndToAddresses();
    void publishesTheSettingsItRunsWith();
    void ignoresGarbage();
    void clientsComeAndGo();
    void usage();
    void carriesItsVersion();

private:
    QString m_registry;
    QTemporaryDir m_dir;
};

void TestManagerSim::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_registry = m_dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", m_registry.toUtf8());
}

void TestManagerSim::servesItsClients()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--clients-file"), QStringLiteral(CLIENTS_FIXTURE), QStringLiteral("--identity"),
                       kIdentity, QStringLiteral("--no-shared-block")},
                      m_registry));
    QVERIFY2(sim.readyLine.contains(kIdentity), qPrintable(sim.readyLine));
    const QueryResult result = Query(sim.tcpPort);
    QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
    QCOMPARE(Hex(result.header.identity), kIdentity);
    QCOMPARE(result.clients.size(), 3);

    const CClientRecord& remote = result.clients[0];
    QCOMPARE(remote.GetHost(), QStringLiteral("10.20.0.7"));
    QCOMPARE(quint32(remote.GetKeyId()), 3735928559u);
    QCOMPARE(remote.GetApplication(), QStringLiteral("Склад 2.1"));
    QCOMPARE(remote.GetTimeout(), 120);
    QCOMPARE(remote.GetUserId(), QStringLiteral("petrova"));
    QVERIFY(!remote.IsLocal());

    const CClientRecord& byName = result.clients[1];
    QCOMPARE(byName.GetHost(), QStringLiteral("BUH-PC01"));
    QCOMPARE(byName.GetAddress(), 0u);
    QCOMPARE(quint32(byName.GetTimeout()), 4294967295u);
    QVERIFY(byName.IsLocal());

    // A local client with an address is shown at the Manager's own address.
    QCOMPARE(result.clients[2].GetHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(result.clients[2].GetUserId(), QStringLiteral("SKLAD\\operator"));

    // Generated clients: as many as asked for.
    StandInManager generated;
    QVERIFY(generated.Start({QStringLiteral("--clients"), QStringLiteral("40"), QStringLiteral("--no-shared-block")},
                            m_registry));
    const QueryResult many = Query(generated.tcpPort);
    QVERIFY(many.failure.isEmpty());
    QCOMPARE(many.clients.size(), 40);
    QVERIFY(!IsZeroIdentity(many.header.identity));
    QCOMPARE(sim.Stop(), 0);
}

void TestManagerSim::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure");
    QTest::newRow("close") << "close" << "header";
    QTest::newRow("truncate-header") << "truncate-header" << "header";
    QTest::newRow("truncate-payload") << "truncate-payload" << "payload";
    QTest::newRow("bad-magic") << "bad-magic" << "check";
    QTest::newRow("oversize") << "oversize" << "check";
    QTest::newRow("zero-identity") << "zero-identity" << "";
    QTest::newRow("delay") << "delay=400" << "";
}

void TestManagerSim::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, failure);
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--fault"), fault, QStringLiteral("--no-shared-block"),
                       QStringLiteral("--identity"), kIdentity},
                      m_registry));
    QElapsedTimer timer;
    timer.start();
    const QueryResult result = Query(sim.tcpPort);
    QCOMPARE(result.failure, failure);
    if (fault == QLatin1String("zero-identity"))
        QVERIFY(IsZeroIdentity(result.header.identity));
    if (fault.startsWith(QLatin1String("delay"))) {
        QVERIFY(timer.elapsed() >= 350);
        QCOMPARE(Hex(result.header.identity), kIdentity);
    }
}

void TestManagerSim::answersSearchesWithAHello_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "" << true << true;
    QTest::newRow("bad-hello") << "bad-hello" << true << false;
    QTest::newRow("mute-search") << "mute-search" << false << false;
}

void TestManagerSim::answersSearchesWithAHello()
{
    QFETCH(QString, fault);
    QFETCH(bool, connects);
    QFETCH(bool, valid);
    StandInManager sim;
    QStringList arguments = {QStringLiteral("--no-shared-block")};
    if (!fault.isEmpty())
        arguments << QStringLiteral("--fault") << fault;
    QVERIFY(sim.Start(arguments, m_registry));

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QUdpSocket searcher;
    const auto datagram = BuildSearchDatagram(listener.serverPort());
    searcher.writeDatagram(reinterpret_cast<const char*>(datagram.data()), 2, QHostAddress::LocalHost,
                           sim.broadcastPort);
    const bool connected = listener.waitForNewConnection(connects ? 5000 : 1500);
    QCOMPARE(connected, connects);
    if (!connected)
        return;
    QTcpSocket* socket = listener.nextPendingConnection();
    QByteArray hello;
    for (int i = 0; i < 50 && hello.size() < 5 && socket->state() == QAbstractSocket::ConnectedState; ++i) {
        socket->waitForReadyRead(100);
        hello += socket->readAll();
    }
    hello += socket->readAll();
    const std::optional<std::uint16_t> port =
        ParseManagerHello(reinterpret_cast<const std::uint8_t*>(hello.constData()), std::size_t(hello.size()));
    QCOMPARE(port.has_value(), valid);
    if (valid)
        QCOMPARE(*port, sim.tcpPort);
}

void TestManagerSim::announcesByBroadcastAndToAddresses()
{
    const quint16 monitoringPort = FreeTcpPort();
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::AnyIPv4, monitoringPort));

    auto receiveOne = [&receiver](QHostAddress* from) -> std::optional<Announcement> {
        for (int i = 0; i < 40; ++i) {
            if (!receiver.hasPendingDatagrams())
                receiver.waitForReadyRead(100);
            while (receiver.hasPendingDatagrams()) {
                char buffer[64];
                const qint64 size = receiver.readDatagram(buffer, sizeof buffer, from);
                if (const auto parsed = ParseAnnouncement(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(size)))
                    return parsed;
            }
        }
        return std::nullopt;
    };

    {
        StandInManager sim; // to 255.255.255.255: only the namespace's own interfaces see it
        QVERIFY(sim.Start({QStringLiteral("--monitoring-port"), QString::number(monitoringPort),
                           QStringLiteral("--interval"), QStringLiteral("1"), QStringLiteral("--identity"), kIdentity,
                           QStringLiteral("--no-shared-block")},
                          m_registry));
        QVERIFY2(sim.readyLine.contains(QLatin1String("255.255.255.255")), qPrintable(sim.readyLine));
        QHostAddress from;
        const std::optional<Announcement> announcement = receiveOne(&from);
        QVERIFY(announcement);
        QCOMPARE(announcement->port, sim.tcpPort);
        QCOMPARE(Hex(announcement->identity), kIdentity);
    }
    receiver.readAll();
    while (receiver.hasPendingDatagrams())
        receiver.readDatagram(nullptr, 0);
    {
        StandInManager sim; // to a listed address and to the broadcast address of a listed network
        QVERIFY(sim.Start({QStringLiteral("--monitoring-port"), QString::number(monitoringPort),
                           QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--monitoring-addr"), QStringLiteral("10.61.1.0/24"),
                           QStringLiteral("--no-shared-block")},
                          m_registry));
        QVERIFY2(sim.readyLine.contains(QLatin1String("127.0.0.1 10.61.1.255")), qPrintable(sim.readyLine));
        QHostAddress from;
        QVERIFY(receiveOne(&from));
    }
}

void TestManagerSim::publishesTheSettingsItRunsWith()
{
    // Settings saved before the start are the ones it runs with and publishes.
    {
        const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
        ManagerConfigStore store(*registry);
        ManagerSettings settings;
        settings.serviceEnabled = true;
        settings.windowsIdentification = true;
        settings.searchPort = 23456;
        QCOMPARE(store.Save(settings), 0u);
    }
    const QString blockName = QStringLiteral("Local\\kortest_sim_%1").arg(QCoreApplication::applicationPid());
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--block-name"), blockName, QStringLiteral("--identity"), kIdentity},
                      m_registry));
    const std::optional<ManagerSettings> running = ReadRunningSettings(blockName);
    QVERIFY(running);
    QVERIFY(running->serviceEnabled);
    QVERIFY(running->windowsIdentification);
    QCOMPARE(running->tcpPort, sim.tcpPort);
    QCOMPARE(running->broadcastPort, sim.broadcastPort);
    QCOMPARE(running->searchPort, quint16(23456));
    QCOMPARE(Hex(running->agentGuid), kIdentity);

    QCOMPARE(sim.Stop(), 0);
    QVERIFY2(!ReadLocalManager(blockName), "the block outlived the stand-in");
    QVERIFY(QFile::remove(m_registry));
}

void TestManagerSim::ignoresGarbage()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--no-shared-block"), QStringLiteral("--fault"), QStringLiteral("change-identity=2")},
                      m_registry));
    {
        QTcpSocket shortRequest;
        shortRequest.connectToHost(QHostAddress::LocalHost, sim.tcpPort);
        QVERIFY(shortRequest.waitForConnected(3000));
        shortRequest.write("KOR");
        shortRequest.waitForBytesWritten(1000);
    }
    {
        QTcpSocket garbage;
        garbage.connectToHost(QHostAddress::LocalHost, sim.tcpPort);
        QVERIFY(garbage.waitForConnected(3000));
        garbage.write(QByteArray(140, 'x'));
        QVERIFY(garbage.waitForDisconnected(3000)); // dropped without a reply
        QVERIFY(garbage.readAll().isEmpty());
    }
    QUdpSocket datagrams;
    for (const QByteArray& junk : {QByteArray(1, 'x'), QByteArray(3, 'y'), QByteArray(500, 'z'), QByteArray()})
        datagrams.writeDatagram(junk, QHostAddress::LocalHost, sim.broadcastPort);
    QTest::qWait(200);

    // Still serving; and the identity changes after two replies.
    const QueryResult first = Query(sim.tcpPort);
    const QueryResult second = Query(sim.tcpPort);
    const QueryResult third = Query(sim.tcpPort);
    QVERIFY(first.failure.isEmpty() && second.failure.isEmpty() && third.failure.isEmpty());
    QCOMPARE(Hex(first.header.identity), Hex(second.header.identity));
    QVERIFY(Hex(second.header.identity) != Hex(third.header.identity));
    QCOMPARE(sim.Stop(), 0);
}

void TestManagerSim::clientsComeAndGo()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--clients"), QStringLiteral("5"), QStringLiteral("--churn"), QStringLiteral("1"),
                       QStringLiteral("--no-shared-block")},
                      m_registry));
    auto hosts = [](const QueryResult& result) {
        QStringList list;
        for (const CClientRecord& client : result.clients)
            list << client.GetHost() + QLatin1Char('/') + client.GetUserId() + QLatin1Char('/')
                    + QString::number(client.GetKeyId());
        return list;
    };
    const QueryResult before = Query(sim.tcpPort);
    QVERIFY(before.failure.isEmpty());
    QTest::qWait(1600);
    const QueryResult after = Query(sim.tcpPort);
    QVERIFY(after.failure.isEmpty());
    QCOMPARE(after.clients.size(), 5);
    QVERIFY(hosts(before) != hosts(after));
}

void TestManagerSim::usage()
{
    QProcess help;
    help.start(QStringLiteral(MANAGER_SIM_PATH), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(5000));
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    for (const char* option : {"--clients", "--clients-file", "--churn", "--identity", "--no-shared-block", "--fault",
                               "--tcp-port", "--monitoring-addr", "delay=MS", "change-identity=N", "mute-search"})
        QVERIFY2(text.contains(QLatin1String(option)), option);

    for (const QStringList& bad : {QStringList{QStringLiteral("--fault"), QStringLiteral("explode")},
                                   QStringList{QStringLiteral("--identity"), QStringLiteral("1234")},
                                   QStringList{QStringLiteral("--tcp-port"), QStringLiteral("70000")}}) {
        QProcess process;
        process.start(QStringLiteral(MANAGER_SIM_PATH), bad);
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), 64);
        QVERIFY(!process.readAllStandardError().isEmpty());
    }
}

void TestManagerSim::carriesItsVersion()
{
    QFile executable(QStringLiteral(MANAGER_SIM_PATH));
    QVERIFY(executable.open(QIODevice::ReadOnly));
    const QByteArray bytes = executable.readAll();
    const QByteArray marker = "KorvanProductVersion=";
    const int at = bytes.indexOf(marker);
    QVERIFY(at >= 0);
    QCOMPARE(QByteArray(bytes.constData() + at + marker.size()), QByteArray("3.08.0044"));
}

QTEST_GUILESS_MAIN(TestManagerSim)
#include "test_manager_sim.moc"
