// The stand-in Manager, queried and searched with KorMonitor's own protocol code, and its
// bytes held against bytes written out here. Runs inside a private network namespace with
// two interfaces, so its broadcasts stay there.
#include "KorMonitor/discovery/DiscoveryDatagrams.h"
#include "common/ManagerConfigStore.h"
#include "manager-sim/ManagerProtocol.h"
#include "generated/TestPrograms.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/NetnsGuard.h"
#include "KorMonitor/link/QueryProtocol.h"
#include "common/SharedValueBlock.h"
#include "KorMonitor/net/SocketLayer.h"
#include "tests/support/StandInManager.h"
#include "tests/support/Strings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

// Sixteen bytes as hexadecimal text. The last byte is ff, so the numbering of several instances
// has to wrap: instancesServeFromAddressesOfTheirOwn() expects ff, 00 and 01 there.
const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

// `failure` names the step at which the exchange broke off: "connect", "header", "check" or
// "payload". faults() compares it word for word, so the words are part of the tests. `header` is
// filled as soon as it passes the check, `clients` only when the whole exchange succeeds.
struct QueryResult {
    QString failure; // empty on success
    ReplyHeader header;
    QVector<CClientRecord> clients;
};

// One query exchange over loopback, as KorMonitor makes it.
QueryResult Query(quint16 port, int timeoutMs = 3000, quint32 address = 0x7F000001)
{
    QueryResult result;
    // `address` is an IPv4 address as a number with its first octet highest: 0x7F000001 is
    // 127.0.0.1.
    TrackedSocket socket = ConnectWithTimeout(MakeSocketAddress(address, port), timeoutMs);
    if (!socket.isValid()) {
        result.failure = QStringLiteral("connect");
        return result;
    }
    // The limit holds for waiting on the reply as well as for connecting.
    // slowFaultsOutlastTheRequestTimeOut() therefore passes 20000, for a reply that is 10.5
    // seconds late.
    SetSendTimeout(socket.handle(), timeoutMs);
    SetReceiveTimeout(socket.handle(), timeoutMs);
    const auto request = BuildQueryRequest();
    std::uint8_t header[kReplyHeaderSize];
    // A request that cannot be sent and a header that ends early give the same word. The rows
    // "close" and "truncate-header" of faults_data() both rest on it.
    if (!SendAll(socket.handle(), request.data(), request.size())
        || !ReceiveExactly(socket.handle(), header, sizeof header)) {
        result.failure = QStringLiteral("header");
        return result;
    }
    // The check has to come before the payload is touched, because the length it lets through
    // sizes the buffer below. The "oversize" fault must end here and not in an allocation.
    const std::optional<ReplyHeader> checked = CheckReplyHeader(header, sizeof header);
    if (!checked) {
        result.failure = QStringLiteral("check");
        return result;
    }
    // Stored before the payload is read, so a result that failed with "payload" still carries the
    // header that announced it.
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
    // Identities are compared as text, so that a mismatch prints readably. The digits come in
    // lower case, which is why the expected identities are written that way.
    return QString::fromStdString(IdentityToHex(identity));
}

// What Hex() gives for an identity of sixteen zero bytes; blockFaults() expects it where the block
// yields no identity.
const QString kZeroIdentity(32, QLatin1Char('0'));

// Bytes written out in hexadecimal; spaces are there for reading.
QByteArray FromHex(const char* text)
{
    // QByteArray::fromHex() skips characters that are not hexadecimal digits, so the spaces leave
    // no trace in the bytes.
    return QByteArray::fromHex(QByteArray(text));
}

// A client container as the format lays it down: the marker FF FF, then for each field
// 00 00, the name's byte length, the name in UTF-16LE with its terminator, the value's byte
// length and the value (lengths little-endian).
struct GoldenContainer {
    // The marker is there from the start, so the fields chained on afterwards need not know
    // whether they come first.
    QByteArray bytes = FromHex("FFFF");

    // Returns the container itself, so calls can be chained. The order of the calls is the order
    // of the fields in the bytes.
    GoldenContainer& Field(const char* name, const QByteArray& value)
    {
        // The two zero bytes of the terminator count towards the name's length: "CliNum" has 6
        // letters, with the terminator 7 code units, so its length is 14 and is written 0E000000.
        const QByteArray nameBytes = Utf16(QString::fromLatin1(name)) + QByteArray(2, '\0');
        bytes += FromHex("0000") + LittleEndian(quint32(nameBytes.size())) + nameBytes
            + LittleEndian(quint32(value.size())) + value;
        return *this;
    }
    // Four bytes in every case. A negative number cast by the caller arrives as its two's
    // complement, so a timeout of -1 is written FFFFFFFF.
    GoldenContainer& Number(const char* name, quint32 value) { return Field(name, LittleEndian(value)); }
    GoldenContainer& Text(const char* name, const QString& text, bool terminator)
    {
        // The terminator counts in the value's length: "Ab" takes 6 bytes with it and "op" 4
        // without. An empty text without terminator leaves a length of 0 and no value bytes.
        return Field(name, Utf16(text) + QByteArray(terminator ? 2 : 0, '\0'));
    }

    static QByteArray LittleEndian(quint32 value)
    {
        // Each cast keeps the low eight bits of what was shifted down: 0xDEADBEEF becomes EF BE AD
        // DE. The chain starts with a QByteArray so that + appends bytes and does not add up
        // integers.
        return QByteArray(1, char(value)) + char(value >> 8) + char(value >> 16) + char(value >> 24);
    }
};

// Sixteen different bytes, so a byte out of place shows in the comparison. The last one, 16, is 10
// in hexadecimal.
const ManagerIdentity kIdentityBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A reply header: magic, header length 140, eight zero bytes, the payload length (given as
// hexadecimal text, little-endian), the identity 01..10, and zeros up to 140 bytes.
QByteArray GoldenHeader(const char* payloadLength)
{
    // 16 bytes up to the zeros, 4 of payload length and 16 of identity make 36; the 104 zeros fill
    // up to 140, which is the 8C in the length field.
    return FromHex("4B4F5200 8C000000 00000000 00000000") + FromHex(payloadLength)
        + FromHex("0102030405060708090A0B0C0D0E0F10") + QByteArray(104, '\0');
}

QByteArray LengthOf(const QByteArray& payload)
{
    // Gives the length as the hexadecimal text GoldenHeader() takes: 266 bytes are 0x10A and
    // become "0a010000". Callers pass constData() of the returned array straight on, because the
    // pointer dies with that temporary.
    return GoldenContainer::LittleEndian(quint32(payload.size())).toHex();
}

QString PrivateBlockName(const char* what)
{
    return QStringLiteral("Local\\kortest_sim_%1_%2").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid());
}

struct Finished {
    bool finished = false;
    int exitCode = -1;
    QString errors;
};

// Runs the stand-in to its end (killed after 5 seconds) in `environment`.
Finished RunToEnd(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(MANAGER_SIM_PATH), arguments);
    Finished result;
    // Also false when the program could not be started, so such a run counts as not finished too.
    result.finished = process.waitForFinished(5000);
    if (!result.finished) {
        process.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while its
        // child still runs.
        process.waitForFinished(2000);
    }
    result.exitCode = process.exitCode();
    // Read after the end, when all that the process wrote to its error output has arrived.
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

class TestManagerSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sendsTheBytesOfTheFormat_data();
    void sendsTheBytesOfTheFormat();
    void readsRequestsAndSearchDatagrams();
    void servesItsClients();
    void faults_data();
    void faults();
    void answersSearchesWithAHello_data();
    void answersSearchesWithAHello();
    void announcesByBroadcastAndToAddresses();
    void instancesServeFromAddressesOfTheirOwn();
    void publishesTheSettingsItRunsWith();
    void ignoresGarbage();
    void clientsComeAndGo();
    void usage();
    void carriesItsVersion();
    void slowFaultsOutlastTheRequestTimeOut();
    void blockFaults_data();
    void blockFaults();
    void usageErrorsChangeNothing_data();
    void usageErrorsChangeNothing();
    void monitoringAddrTakesWhatTheStoreTakes_data();
    void monitoringAddrTakesWhatTheStoreTakes();
    void killedPublisherLeavesNoManager();
    void secondPublisherIsRefused();

private:
    QString m_registry;
    QTemporaryDir m_dir;
};

void TestManagerSim::initTestCase()
{
    // A failure here makes Qt Test skip the other tests, so none of them broadcasts on the
    // machine's real network.
    if (!InsidePrivateNamespace())
        QFAIL("uses the network: run it through netns-run.sh (ctest does)");
    QVERIFY(m_dir.isValid());
    m_registry = m_dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", m_registry.toUtf8());
    // The stand-ins keep their identities under a home of this test's own, and publish
    // under a name of its own unless told otherwise.
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KORVAN_SHARED_BLOCK_NAME", PrivateBlockName("default").toUtf8());
}

void TestManagerSim::sendsTheBytesOfTheFormat_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("golden");
    namespace Protocol = ManagerProtocol;
    // The braces set all sixteen bytes to zero, the identity of the row "no identity yet".
    const ManagerIdentity zero {};

    // The port stands high byte first, 5555 being 0x15B3, unlike the little-endian lengths in a
    // reply.
    QTest::newRow("announcement, port 5555") << Protocol::Announcement(5555, kIdentityBytes)
                                             << FromHex("4B4F5200 0002 15B3 0102030405060708090A0B0C0D0E0F10");
    // 50123 is 0xC3CB. The explicit QByteArray gives the value exactly the column's type, which Qt
    // Test demands, whatever type the + expression has.
    QTest::newRow("announcement, port 50123, no identity yet")
        << Protocol::Announcement(50123, zero) << QByteArray(FromHex("4B4F5200 0002 C3CB") + QByteArray(16, '\0'));
    // A hello is four bytes: the port, high byte first, and two bytes that stay the same when the
    // port changes, as the next row shows.
    QTest::newRow("hello, port 5555") << Protocol::Hello(5555) << FromHex("15B3 EBEC");
    QTest::newRow("hello, port 50123") << Protocol::Hello(50123) << FromHex("C3CB EBEC");

    // Without clients the reply is the 140 bytes of the header alone, and there is not even a
    // container marker.
    QTest::newRow("reply, no clients") << Protocol::Reply(kIdentityBytes, {}) << GoldenHeader("00000000");
    // Only the header is built, so the limit can be tested without a payload of that size. Read
    // little-endian, 00000004 is 0x04000000, which is 64 MiB.
    QTest::newRow("reply header, payload at the limit")
        << Protocol::ReplyHeader(Protocol::kMaxPayloadLength, kIdentityBytes) << GoldenHeader("00000004");

    // Every field, written out byte for byte: 266 bytes.
    const SimClient remote {
        QStringLiteral("PC-7"), qint32(0xDEADBEEF), QStringLiteral("Ab"), 120, QStringLiteral("op"), 0x0A000005, false};
    QTest::newRow("reply, one client")
        << Protocol::Reply(kIdentityBytes, {remote})
        << QByteArray(GoldenHeader("0A010000")
               + FromHex("FFFF"
                         "0000 0E000000 4300 6C00 6900 4E00 7500 6D00 0000 04000000 01000000" // CliNum
                         "0000 0E000000 4100 7000 7000 4E00 7500 6D00 0000 04000000 01000000" // AppNum
                         "0000 0C000000 4B00 6500 7900 4900 4400 0000 04000000 EFBEADDE" // KeyID
                         "0000 12000000 6300 7500 7200 5400 6900 6D00 6500 7200 0000 04000000 78000000" // curTimer
                         "0000 0C000000 4C00 6F00 6300 6100 6C00 0000 04000000 00000000" // Local
                         "0000 0E000000 4800 6F00 7300 7400 4900 7000 0000 04000000 0A000005" // HostIp
                         "0000 0E000000 4800 6F00 7300 7400 4900 4400 0000 08000000 5000 4300 2D00 3700" // HostID
                         "0000 10000000 4100 7000 7000 4E00 6100 6D00 6500 0000 06000000 4100 6200 0000" // AppName
                         "0000 12000000 4300 6C00 6900 6500 6E00 7400 4900 4400 0000 04000000 6F00 7000")); // ClientID

    // Numbered in order; a local client, one known by name only, texts beyond Latin-1.
    const QVector<SimClient> several = {
        remote,
        {QStringLiteral("BUH-PC01"), 1, QStringLiteral("1С:Предприятие 8.3"), -1, QStringLiteral("иванов"), 0, true},
        {QString(), 2, QString(), 0, QString(), 0x7F000001, true},
    };
    // Repeats the field order of the row above. AppNum is 1 for every client, and the address is
    // put together by hand because its highest octet goes first, where Number() would turn it
    // round.
    auto container = [](quint32 number, const SimClient& client) {
        return GoldenContainer()
            .Number("CliNum", number)
            .Number("AppNum", 1)
            .Number("KeyID", quint32(client.keyId))
            .Number("curTimer", quint32(client.timeout))
            .Number("Local", client.isLocal ? 1 : 0)
            .Field("HostIp",
                QByteArray(1, char(client.address >> 24)) + char(client.address >> 16) + char(client.address >> 8)
                    + char(client.address))
            .Text("HostID", client.hostId, false)
            .Text("AppName", client.application, true)
            .Text("ClientID", client.userId, false)
            .bytes;
    };
    // The numbers come from the place in the list, starting at 1; nothing in SimClient carries
    // one.
    const QByteArray severalPayload = container(1, several[0]) + container(2, several[1]) + container(3, several[2]);
    QTest::newRow("reply, three clients") << Protocol::Reply(
        kIdentityBytes, several) << QByteArray(GoldenHeader(LengthOf(severalPayload).constData()) + severalPayload);

    // A host name is cut to 128 code units and an application name to 40, which then carries
    // no terminator; a name of 39 does. The user's name is sent whole.
    const QString host129 = QString(128, QLatin1Char('h')) + QLatin1Char('X');
    // 39 Cyrillic letters, then y and z: cut to 40 units it keeps the y and loses the z. The
    // letters lie outside Latin-1, so a cut that counted bytes would show.
    const QString application41 = QString(39, QChar(0x0416)) + QStringLiteral("yz");
    const QString user300(300, QLatin1Char('u'));
    const QVector<SimClient> longNames = {
        {host129, 5, application41, 60, user300, 0x0A000009, false},
        {QStringLiteral("pc"), 6, QString(39, QLatin1Char('a')), 60, QStringLiteral("u"), 0x0A00000A, false},
    };
    // Both application names take 80 bytes: the first is 40 units without a terminator, the second
    // 39 units and the terminator.
    const QByteArray longPayload = GoldenContainer()
                                       .Number("CliNum", 1)
                                       .Number("AppNum", 1)
                                       .Number("KeyID", 5)
                                       .Number("curTimer", 60)
                                       .Number("Local", 0)
                                       .Field("HostIp", FromHex("0A000009"))
                                       .Text("HostID", QString(128, QLatin1Char('h')), false)
                                       .Text("AppName", QString(39, QChar(0x0416)) + QLatin1Char('y'), false)
                                       .Text("ClientID", user300, false)
                                       .bytes
        + GoldenContainer()
              .Number("CliNum", 2)
              .Number("AppNum", 1)
              .Number("KeyID", 6)
              .Number("curTimer", 60)
              .Number("Local", 0)
              .Field("HostIp", FromHex("0A00000A"))
              .Text("HostID", QStringLiteral("pc"), false)
              .Text("AppName", QString(39, QLatin1Char('a')), true)
              .Text("ClientID", QStringLiteral("u"), false)
              .bytes;
    QTest::newRow("reply, long names") << Protocol::Reply(kIdentityBytes, longNames)
                                       << QByteArray(GoldenHeader(LengthOf(longPayload).constData()) + longPayload);
}

void TestManagerSim::sendsTheBytesOfTheFormat()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, golden);
    // Compared as spaced hexadecimal text, so that a failure prints bytes that can be held against
    // the table.
    QCOMPARE(sent.toHex(' '), golden.toHex(' '));
}

void TestManagerSim::readsRequestsAndSearchDatagrams()
{
    // A request counts by its magic alone; a search datagram is exactly the two bytes of a port.
    QVERIFY(ManagerProtocol::IsQueryRequest(FromHex("4B4F5200") + QByteArray(136, 'x')));
    // Differs from the magic in the last of its four bytes, so all four have to be compared.
    QVERIFY(!ManagerProtocol::IsQueryRequest(FromHex("4B4F5201") + QByteArray(136, '\0')));
    // Three bytes are fewer than the magic has, so this is no request although they all match.
    QVERIFY(!ManagerProtocol::IsQueryRequest(FromHex("4B4F52")));
    // Port 0 and no port at all are different answers: two zero bytes are a well-formed datagram,
    // while one or three bytes are none.
    const struct {
        QByteArray datagram;
        std::optional<quint16> port;
    } searches[] = {
        {FromHex("C3CB"), quint16(50123)},
        {FromHex("0000"), quint16(0)}, // the server ignores port 0 itself
        {FromHex("C3CB00"), std::nullopt},
        {FromHex("C3"), std::nullopt},
        {QByteArray(), std::nullopt},
    };
    for (const auto& search : searches) {
        const std::optional<quint16> port
            = ManagerProtocol::SearchReplyPort(search.datagram.constData(), search.datagram.size());
        // An empty optional equals only another empty one, so 0 does not pass for "no port". The
        // message names the datagram, since the line number is the same for every turn of the
        // loop.
        QVERIFY2(port == search.port, search.datagram.toHex().constData());
    }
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
    // The key is signed in the record; cast to unsigned it reads 3735928559, which is 0xDEADBEEF.
    QCOMPARE(quint32(remote.GetKeyId()), 3735928559u);
    QCOMPARE(remote.GetApplication(), QStringLiteral("Склад 2.1"));
    QCOMPARE(remote.GetTimeout(), 120);
    QCOMPARE(remote.GetUserId(), QStringLiteral("petrova"));
    QVERIFY(!remote.IsLocal());

    // This client has no address, so its host is the name it gave. Its timeout of -1 comes back as
    // 4294967295 when read as unsigned.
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
    QVERIFY(generated.Start(
        {QStringLiteral("--clients"), QStringLiteral("40"), QStringLiteral("--no-shared-block")}, m_registry));
    const QueryResult many = Query(generated.tcpPort);
    QVERIFY(many.failure.isEmpty());
    QCOMPARE(many.clients.size(), 40);
    QVERIFY(!IsZeroIdentity(many.header.identity));
    QCOMPARE(sim.Stop(), 0);
}

void TestManagerSim::faults_data()
{
    // `failure` is the word Query() must return; it is empty where the exchange must succeed in
    // spite of the fault.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure");
    QTest::newRow("close") << "close"
                           << "header";
    QTest::newRow("truncate-header") << "truncate-header"
                                     << "header";
    // The header arrives whole and passes the check, so the exchange breaks off one step later
    // than in the rows above.
    QTest::newRow("truncate-payload") << "truncate-payload"
                                      << "payload";
    QTest::newRow("bad-magic") << "bad-magic"
                               << "check";
    // Like a bad magic this is a complete header, turned away for its content: the length it
    // announces must be refused before a buffer of that size is made.
    QTest::newRow("oversize") << "oversize"
                              << "check";
    // A reply without an identity is still a valid reply for KorMonitor's protocol code; faults()
    // looks at the identity separately.
    QTest::newRow("zero-identity") << "zero-identity"
                                   << "";
    // 400 ms lie well within the 3000 ms that Query() allows, so the reply is late but counts.
    QTest::newRow("delay") << "delay=400"
                           << "";
}

void TestManagerSim::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, failure);
    StandInManager sim;
    // The identity is given in every row, so the zeros seen with "zero-identity" come from the
    // fault.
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
        // The bound is 50 ms below the delay asked for, which leaves room for coarse timers.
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
    // Port 0 lets the system choose a free port. The listener must be up before the search goes
    // out, because the answer is a TCP connection to the port named in the datagram.
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QUdpSocket searcher;
    const auto datagram = BuildSearchDatagram(listener.serverPort());
    searcher.writeDatagram(
        reinterpret_cast<const char*>(datagram.data()), 2, QHostAddress::LocalHost, sim.broadcastPort);
    const bool connected = listener.waitForNewConnection(connects ? 5000 : 1500);
    QCOMPARE(connected, connects);
    if (!connected)
        return;
    // The socket belongs to the listener, which deletes it, so it must not be used after the
    // listener is gone.
    QTcpSocket* socket = listener.nextPendingConnection();
    QByteArray hello;
    // A hello has four bytes, yet the loop asks for a fifth: it goes on until the other side
    // closes, or for about 5 seconds, so that a surplus byte reaches the parser as well.
    for (int i = 0; i < 50 && hello.size() < 5 && socket->state() == QAbstractSocket::ConnectedState; ++i) {
        socket->waitForReadyRead(100);
        hello += socket->readAll();
    }
    // Picks up what arrived together with the closing of the connection, which ended the loop
    // before its next read.
    hello += socket->readAll();
    const std::optional<std::uint16_t> port
        = ParseManagerHello(reinterpret_cast<const std::uint8_t*>(hello.constData()), std::size_t(hello.size()));
    QCOMPARE(port.has_value(), valid);
    if (valid)
        QCOMPARE(*port, sim.tcpPort);
}

void TestManagerSim::announcesByBroadcastAndToAddresses()
{
    const quint16 monitoringPort = FreePort();
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::AnyIPv4, monitoringPort));

    // Returns the first datagram that parses as an announcement and leaves its sender in `from`;
    // others are passed over. It gives up after 40 waits of 100 ms, about 4 seconds, which covers
    // several announcements at an interval of 1 second.
    auto receiveOne = [&receiver](QHostAddress* from) -> std::optional<Announcement> {
        for (int i = 0; i < 40; ++i) {
            if (!receiver.hasPendingDatagrams())
                receiver.waitForReadyRead(100);
            while (receiver.hasPendingDatagrams()) {
                char buffer[64];
                const qint64 size = receiver.readDatagram(buffer, sizeof buffer, from);
                if (const auto parsed
                    = ParseAnnouncement(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(size)))
                    return parsed;
            }
        }
        return std::nullopt;
    };

    {
        StandInManager sim; // to 255.255.255.255: only the namespace's own interfaces see it
        QVERIFY(sim.Start(
            {QStringLiteral("--monitoring-port"), QString::number(monitoringPort), QStringLiteral("--interval"),
                QStringLiteral("1"), QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")},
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
        QVERIFY(sim.Start(
            {QStringLiteral("--monitoring-port"), QString::number(monitoringPort), QStringLiteral("--monitoring-addr"),
                QStringLiteral("127.0.0.1"), QStringLiteral("--monitoring-addr"), QStringLiteral("10.61.1.0/24"),
                QStringLiteral("--no-shared-block")},
            m_registry));
        QVERIFY2(sim.readyLine.contains(QLatin1String("127.0.0.1 10.61.1.255")), qPrintable(sim.readyLine));
        QHostAddress from;
        // The receiver listens on every IPv4 address, so one valid announcement is enough,
        // whichever target it was sent to.
        QVERIFY(receiveOne(&from));
    }
}

// Many Managers of one process look like many machines: each listens on its own address
// and its announcements leave from there.
void TestManagerSim::instancesServeFromAddressesOfTheirOwn()
{
    const quint16 monitoringPort = FreePort();
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::AnyIPv4, monitoringPort));
    StandInManager sim;
    QVERIFY(sim.Start(
        {QStringLiteral("--instances"), QStringLiteral("3"), QStringLiteral("--address"), QStringLiteral("127.3.0.254"),
            QStringLiteral("--identity"), kIdentity, QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--monitoring-port"), QString::number(monitoringPort), QStringLiteral("--interval"),
            QStringLiteral("1"), QStringLiteral("--no-shared-block")},
        m_registry));
    // The third address is past the last octet's end: 127.3.1.0.
    const quint32 addresses[3] = {0x7F0300FE, 0x7F0300FF, 0x7F030100};
    QMap<quint32, quint16> announced; // source address -> announced port
    // Ends when three different senders were heard, or after about 6 seconds. A repeated
    // announcement replaces the entry of its sender and does not raise the count.
    for (int i = 0; i < 60 && announced.size() < 3; ++i) {
        if (!receiver.hasPendingDatagrams())
            receiver.waitForReadyRead(100);
        while (receiver.hasPendingDatagrams()) {
            char buffer[64];
            QHostAddress from;
            const qint64 size = receiver.readDatagram(buffer, sizeof buffer, &from);
            if (const auto parsed = ParseAnnouncement(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(size)))
                announced.insert(from.toIPv4Address(), parsed->port);
        }
    }
    QCOMPARE(announced.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The TCP ports go up with the addresses: instance i listens on the first port plus i.
        QCOMPARE(announced.value(addresses[i]), quint16(sim.tcpPort + i));
        const QueryResult result = Query(quint16(sim.tcpPort + i), 3000, addresses[i]);
        QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
        // The identities are numbered in their last byte, starting from the given ff: instance 0
        // has ff, and instances 1 and 2 wrap round to 00 and 01.
        QCOMPARE(int(result.header.identity[15]), (0xff + i) & 0xff);
    }
    // Only its own address: not the first Manager's port on another.
    QCOMPARE(Query(sim.tcpPort, 3000, 0x7F000001).failure, QStringLiteral("connect"));
    QCOMPARE(sim.Stop(), 0);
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
    QVERIFY(
        sim.Start({QStringLiteral("--block-name"), blockName, QStringLiteral("--identity"), kIdentity}, m_registry));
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
    // The registry file is shared by the whole class; left in place, it would start the later
    // tests with these settings.
    QVERIFY(QFile::remove(m_registry));
}

void TestManagerSim::ignoresGarbage()
{
    // The fault counts replies, which makes it a check on the garbage as well: had any of it been
    // answered, the identity would change too early below.
    StandInManager sim;
    QVERIFY(
        sim.Start({QStringLiteral("--no-shared-block"), QStringLiteral("--fault"), QStringLiteral("change-identity=2")},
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
        // As long as a real request, 140 bytes, so it is the wrong magic that has it dropped and
        // not its length.
        garbage.write(QByteArray(140, 'x'));
        QVERIFY(garbage.waitForDisconnected(3000)); // dropped without a reply
        QVERIFY(garbage.readAll().isEmpty());
    }
    QUdpSocket datagrams;
    // None of these is two bytes long, because any two bytes would count as a search and be
    // answered.
    for (const QByteArray& junk : {QByteArray(1, 'x'), QByteArray(3, 'y'), QByteArray(500, 'z'), QByteArray()})
        datagrams.writeDatagram(junk, QHostAddress::LocalHost, sim.broadcastPort);
    QTest::qWait(200);

    // Still serving; and the identity changes after two replies.
    const QueryResult first = Query(sim.tcpPort);
    const QueryResult second = Query(sim.tcpPort);
    const QueryResult third = Query(sim.tcpPort);
    QVERIFY(first.failure.isEmpty() && second.failure.isEmpty() && third.failure.isEmpty());
    // Two replies under one identity, and the third under another, as change-identity=2 asks.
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
    // Joins host, user and key of each client into one text. The lists are compared in order, so a
    // client replaced by another shows although the number stays at 5.
    auto hosts = [](const QueryResult& result) {
        QStringList list;
        for (const CClientRecord& client : result.clients)
            list << client.GetHost() + QLatin1Char('/') + client.GetUserId() + QLatin1Char('/')
                    + QString::number(client.GetKeyId());
        return list;
    };
    const QueryResult before = Query(sim.tcpPort);
    QVERIFY(before.failure.isEmpty());
    // Longer than the churn interval of 1 second, so at least one change falls between the two
    // queries.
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
    // The last three entries are values of --fault, so the help has to list the faults too, along
    // with the form of their numbers.
    for (const char* option : {"--clients", "--clients-file", "--churn", "--identity", "--no-shared-block", "--fault",
             "--tcp-port", "--monitoring-addr", "delay=MS", "change-identity=N", "mute-search"})
        QVERIFY2(text.contains(QLatin1String(option)), option);

    for (const QStringList& bad : {QStringList {QStringLiteral("--fault"), QStringLiteral("explode")},
             QStringList {QStringLiteral("--identity"), QStringLiteral("1234")},
             QStringList {QStringLiteral("--tcp-port"), QStringLiteral("70000")}}) {
        QProcess process;
        process.start(QStringLiteral(MANAGER_SIM_PATH), bad);
        QVERIFY(process.waitForFinished(5000));
        // 64 is the exit code for a usage error throughout these tests.
        QCOMPARE(process.exitCode(), 64);
        QVERIFY(!process.readAllStandardError().isEmpty());
    }
}

void TestManagerSim::carriesItsVersion()
{
    // The file is searched as plain bytes and not run, so the version must be readable in the
    // executable itself.
    QFile executable(QStringLiteral(MANAGER_SIM_PATH));
    QVERIFY(executable.open(QIODevice::ReadOnly));
    const QByteArray bytes = executable.readAll();
    const QByteArray marker = "KorvanProductVersion=";
    const int at = bytes.indexOf(marker);
    QVERIFY(at >= 0);
    // Built from a bare pointer, the QByteArray ends at the first zero byte. The version must
    // therefore follow the marker directly and be closed by a terminator.
    QCOMPARE(QByteArray(bytes.constData() + at + marker.size()), QByteArray("3.08.0044"));
}

void TestManagerSim::slowFaultsOutlastTheRequestTimeOut()
{
    // A reply delayed past the 10 seconds allowed for a request still comes; a hanging
    // stand-in holds the connection as long, without a word. Both run at once.
    StandInManager delayed;
    // 10500 ms is just past the 10 seconds; the 20000 ms given to Query() below let the test wait
    // for it.
    QVERIFY(delayed.Start({QStringLiteral("--fault"), QStringLiteral("delay=10500"),
                              QStringLiteral("--no-shared-block"), QStringLiteral("--identity"), kIdentity},
        m_registry));
    StandInManager hanging;
    QVERIFY(hanging.Start(
        {QStringLiteral("--fault"), QStringLiteral("hang"), QStringLiteral("--no-shared-block")}, m_registry));
    QTcpSocket held;
    held.connectToHost(QHostAddress::LocalHost, hanging.tcpPort);
    QVERIFY(held.waitForConnected(3000));
    const auto request = BuildQueryRequest();
    held.write(reinterpret_cast<const char*>(request.data()), qint64(request.size()));
    QVERIFY(held.waitForBytesWritten(3000));

    // This query takes over 10 seconds, and the held connection ages meanwhile. Its request has to
    // be sent before this line for both waits to run side by side.
    const QueryResult result = Query(delayed.tcpPort, 20000);
    QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
    QCOMPARE(Hex(result.header.identity), kIdentity);
    QCOMPARE(delayed.Stop(), 0);

    // Besides looking for data, this lets the socket take notice of a close, without which the
    // state checked next could be out of date.
    QVERIFY(!held.waitForReadyRead(300));
    QCOMPARE(held.state(), QAbstractSocket::ConnectedState);
    // It stops at once all the same, and the connection ends with it.
    QCOMPARE(hanging.Stop(), 0);
    // The state is asked first because waitForDisconnected() returns false on a socket that is
    // already unconnected.
    QVERIFY(held.state() == QAbstractSocket::UnconnectedState || held.waitForDisconnected(3000));
}

void TestManagerSim::blockFaults_data()
{
    // What KorControl's reading (running values or none) and KorMonitor's reading (port
    // and identity, or their defaults) make of each block.
    QTest::addColumn<QString>("fault");
    // `running` is for ReadRunningSettings(), the other two for ReadLocalManager(). A value that
    // is not known means that the default stands in its place.
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("portKnown");
    QTest::addColumn<bool>("identityKnown");
    QTest::newRow("as published") << "" << true << true << true;
    // The two readers part here: the settings are refused as a whole, while port and identity are
    // still read.
    QTest::newRow("format 3") << "block-format=3" << false << true << true;
    QTest::newRow("marker 0") << "block-marker=0" << false << false << false;
    QTest::newRow("used length 0") << "block-used-length=0" << false << false << false;
    // A single missing value does not spoil the block: the settings are still read, and only the
    // port falls back.
    QTest::newRow("port missing") << "block-missing=wTcpIpLocalPort" << true << false << true;
    QTest::newRow("identity missing") << "block-missing=AgentGUID" << true << true << false;
    // A value that is too long counts like a missing one, so this row and the next repeat the
    // results of the two above.
    QTest::newRow("port too long") << "block-too-long=wTcpIpLocalPort" << true << false << true;
    QTest::newRow("identity too long") << "block-too-long=AgentGUID" << true << true << false;
}

void TestManagerSim::blockFaults()
{
    QFETCH(QString, fault);
    QFETCH(bool, running);
    QFETCH(bool, portKnown);
    QFETCH(bool, identityKnown);
    const QString name = PrivateBlockName("faults");
    QStringList arguments = {QStringLiteral("--block-name"), name, QStringLiteral("--identity"), kIdentity};
    if (!fault.isEmpty())
        arguments << QStringLiteral("--fault") << fault;
    StandInManager sim;
    QVERIFY(sim.Start(arguments, m_registry));

    const std::optional<LocalManagerInfo> local = ReadLocalManager(name);
    // Even a block in which nothing can be read still counts as a Manager, with port 5555 and an
    // identity of zeros.
    QVERIFY(local);
    QCOMPARE(local->port, portKnown ? sim.tcpPort : quint16(5555));
    QCOMPARE(Hex(local->identity), identityKnown ? kIdentity : kZeroIdentity);
    const std::optional<ManagerSettings> settings = ReadRunningSettings(name);
    QCOMPARE(settings.has_value(), running);
    if (settings) {
        // Holds where the value is missing, too: both readers fall back to the same defaults, so
        // with the port missing each of them gives 5555.
        QCOMPARE(settings->tcpPort, local->port);
        QCOMPARE(Hex(settings->agentGuid), Hex(local->identity));
        QCOMPARE(settings->broadcastPort, sim.broadcastPort); // the values around it are intact
    }
    QCOMPARE(sim.Stop(), 0);
}

void TestManagerSim::usageErrorsChangeNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Splits at every space, so an argument in this table cannot contain one.
    auto row = [](const char* name, const char* arguments) {
        QTest::newRow(name) << QString::fromLatin1(arguments).split(QLatin1Char(' '));
    };
    row("unknown fault", "--fault explode");
    row("fault without its number", "--fault delay");
    row("fault with a value it does not take", "--fault hang=1");
    // One above 65535, the largest number that fits in 16 bits.
    row("marker out of range", "--fault block-marker=65536");
    row("no such value", "--fault block-missing=bEnableSrvX");
    row("bad monitoring address", "--monitoring-addr 10.1.2.0/33");
    // The second instance would need port 65536, as the ports go up by one.
    row("instances past the last port", "--tcp-port 65535 --instances 2");
    row("address not IPv4", "--address ::1");
    row("address not an address", "--address lab-7");
    row("instances past the last address", "--address 255.255.255.254 --instances 2");
    row("missing clients file", "--clients-file /nonexistent/clients.json");
    row("interval too long", "--interval 601");
    row("short identity", "--identity 1234");
    row("bad seed", "--seed x");
    // The service modes need the Windows Service Control Manager.
    row("service mode", "--service");
    // The port beside it is a valid option, so the refusal is due to the service mode.
    row("service installation", "--install-service --tcp-port 6000");
    row("service removal", "--remove-service");
}

void TestManagerSim::usageErrorsChangeNothing()
{
    QFETCH(QStringList, arguments);
    // A home and a registry file of their own, neither of which may be written.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString name = PrivateBlockName("usage");
    // A copy of this process's environment. The four entries below replace the values that
    // initTestCase() set for the whole class.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("KORVAN_REGISTRY_FILE"), home.filePath(QStringLiteral("machine.reg")));
    environment.insert(QStringLiteral("KORVAN_SHARED_BLOCK_NAME"), name);
    const Finished run = RunToEnd(arguments, environment);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 64);
    QVERIFY(run.errors.startsWith(QLatin1String("manager-sim: ")));
    // The data directory and the registry file would both lie under this home, so one listing
    // covers them.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!ReadLocalManager(name));
}

void TestManagerSim::monitoringAddrTakesWhatTheStoreTakes_data()
{
    // The store's own reading of a monitoring address decides; what it cannot read is refused.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target"); // empty: refused
    QTest::newRow("host") << "127.0.0.1"
                          << "127.0.0.1";
    QTest::newRow("network") << "10.61.1.0/24"
                             << "10.61.1.255";
    // A prefix of 0 leaves all 32 bits to the host part, and the broadcast address sets every one
    // of them.
    QTest::newRow("every network") << "0.0.0.0/0"
                                   << "255.255.255.255";
    QTest::newRow("network 0.0.0.0/8") << "0.0.0.0/8"
                                       << "0.255.255.255";
    // With a prefix of 32 no host bits are left, so the target is the address itself.
    QTest::newRow("trailing text is ignored") << "10.61.2.7/32 and more"
                                              << "10.61.2.7";
    QTest::newRow("octet 255") << "10.61.1.255"
                               << "";
    QTest::newRow("prefix 33") << "10.61.1.0/33"
                               << "";
    QTest::newRow("three octets") << "10.61.1"
                                  << "";
    QTest::newRow("a name") << "localhost"
                            << "";
}

void TestManagerSim::monitoringAddrTakesWhatTheStoreTakes()
{
    QFETCH(QString, text);
    QFETCH(QString, target);
    StandInManager sim;
    const bool started = sim.Start({QStringLiteral("--monitoring-port"), QString::number(FreePort()),
                                       QStringLiteral("--monitoring-addr"), text, QStringLiteral("--no-shared-block")},
        m_registry);
    QCOMPARE(started, !target.isEmpty());
    if (!started) {
        // The result is not looked at, because the call also returns false for a process that has
        // already ended. The state on the next line decides.
        sim.process.waitForFinished(5000); // at once when it has ended already
        QCOMPARE(sim.process.state(), QProcess::NotRunning);
        QCOMPARE(sim.process.exitCode(), 64);
        return;
    }
    QVERIFY2(sim.readyLine.contains(QStringLiteral("announcements to %1 port").arg(target)), qPrintable(sim.readyLine));
    QCOMPARE(sim.Stop(), 0);
}

void TestManagerSim::killedPublisherLeavesNoManager()
{
    const QString name = PrivateBlockName("killed");
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--block-name"), name, QStringLiteral("--identity"), kIdentity}, m_registry));
    QVERIFY(ReadLocalManager(name));
    // A killed process gets no chance to clean up, so whatever it published has to become
    // unreadable without its help.
    sim.process.kill();
    // The block may only be looked for once the process is really gone, since kill() does not
    // wait.
    QVERIFY(sim.process.waitForFinished(5000));
    QVERIFY2(!ReadLocalManager(name), "a killed Manager is still found");
    QVERIFY(!ReadRunningSettings(name));

    // The next one publishes under the name again.
    const QString otherIdentity = QStringLiteral("ffeeddccbbaa99887766554433221100");
    StandInManager next;
    QVERIFY(
        next.Start({QStringLiteral("--block-name"), name, QStringLiteral("--identity"), otherIdentity}, m_registry));
    const std::optional<LocalManagerInfo> local = ReadLocalManager(name);
    QVERIFY(local);
    QCOMPARE(Hex(local->identity), otherIdentity);
    QCOMPARE(local->port, next.tcpPort);
    QCOMPARE(next.Stop(), 0);
    QVERIFY(!ReadLocalManager(name));
}

void TestManagerSim::secondPublisherIsRefused()
{
    const QString name = PrivateBlockName("second");
    StandInManager first;
    QVERIFY(first.Start({QStringLiteral("--block-name"), name, QStringLiteral("--identity"), kIdentity}, m_registry));

    const Finished second
        = RunToEnd({QStringLiteral("--block-name"), name, QStringLiteral("--tcp-port"), QString::number(FreePort()),
                       QStringLiteral("--broadcast-port"), QString::number(FreePort()), QStringLiteral("--identity"),
                       QStringLiteral("ffeeddccbbaa99887766554433221100")},
            QProcessEnvironment::systemEnvironment());
    QVERIFY2(second.finished, "a second publisher runs");
    QVERIFY(second.exitCode != 0);
    QVERIFY2(second.errors.contains(QLatin1String("already published")), qPrintable(second.errors));

    // The first one's block is untouched, and still there once the second has gone.
    const std::optional<ManagerSettings> running = ReadRunningSettings(name);
    QVERIFY(running);
    QCOMPARE(Hex(running->agentGuid), kIdentity);
    QCOMPARE(running->tcpPort, first.tcpPort);
    QCOMPARE(first.Stop(), 0);
    QVERIFY(!ReadLocalManager(name));
}

// Starts the tests with a QCoreApplication and no GUI, which is enough for processes, sockets and
// QTest::qWait(). The moc output is included below it because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestManagerSim)
#include "test_manager_sim.moc"
