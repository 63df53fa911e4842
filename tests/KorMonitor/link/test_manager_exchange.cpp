// One query exchange on its own, against scripted Managers over loopback: each outcome, what
// the exchange reports of where it connected, and the reuse of its reply buffer. Runs inside
// a private network namespace whose hosts file knows the test names.
#include "KorMonitor/link/ManagerExchange.h"

#include "KorMonitor/net/SocketLayer.h"
#include "KorMonitor/link/QueryProtocol.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/ScriptedManager.h"

#include <QTest>

#include <algorithm>
#include <iterator>

namespace {

using Bytes = ScriptedManager::Bytes;
const std::uint8_t kIdentity[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::uint8_t kZeroIdentity[16] = {};

// A reply with `count` key-only clients, then `trailing` bytes that the header does not announce.
Bytes Reply(int count, const Bytes& trailing = {}, const std::uint8_t (&identity)[16] = kIdentity)
{
    return ScriptedManager::Reply(count, trailing, identity);
}

Bytes Prefix(Bytes bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

// How a case names where the exchange goes; the scripted Manager listens on 127.0.0.1 only.
enum class Aim {
    Peer, ///< its address, known
    PeerThenName, ///< a known address that refuses, then a host text
    Name, ///< only a host text
};

} // namespace

Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(QueryOutcome)
Q_DECLARE_METATYPE(Aim)

class TestManagerExchange : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void nothingToReach();
    void bufferIsReusedExactly();
};

void TestManagerExchange::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("looks names up: run it through netns-run.sh (ctest does)");
    QVERIFY(StartSocketLibrary() == 0);
    SetSendRecvTimeout(2000);
}

void TestManagerExchange::outcomes_data()
{
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<Aim>("aim");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QueryOutcome>("outcome");
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("byName");
    const QString loopback = QStringLiteral("127.0.0.1");
    const Bytes header = ScriptedManager::Header(0, kIdentity);
    Bytes wrongMagic = header;
    wrongMagic[0] = 'X';

    QTest::newRow("answered at the known address")
        << Reply(3) << Aim::Peer << QString() << QueryOutcome::Answered << 3 << false;
    QTest::newRow("answered at an address text")
        << Reply(3) << Aim::Name << loopback << QueryOutcome::Answered << 3 << true;
    // srv1.lab.test is 127.0.0.5 (refuses) and 127.0.0.1 in the namespace's hosts file.
    QTest::newRow("answered at the name's second address")
        << Reply(2) << Aim::Name << QStringLiteral("srv1.lab.test") << QueryOutcome::Answered << 2 << true;
    QTest::newRow("known address refuses, the host answers")
        << Reply(1) << Aim::PeerThenName << loopback << QueryOutcome::Answered << 1 << true;
    QTest::newRow("known address refuses, no host")
        << Reply(1) << Aim::PeerThenName << QString() << QueryOutcome::NoConnection << 0 << false;
    QTest::newRow("name not found") << Reply(1) << Aim::Name << QStringLiteral("nosuch.lab.test")
                                    << QueryOutcome::NoConnection << 0 << false;
    QTest::newRow("closed without a reply")
        << ScriptedManager::Silence() << Aim::Peer << QString() << QueryOutcome::NoHeader << 0 << false;
    QTest::newRow("header cut short") << Prefix(header, 100) << Aim::Peer << QString() << QueryOutcome::NoHeader << 0
                                      << false;
    QTest::newRow("wrong magic") << wrongMagic << Aim::Peer << QString() << QueryOutcome::NotAReply << 0 << false;
    QTest::newRow("payload over the limit") << ScriptedManager::Header(kMaxPayloadLength + 1, kIdentity) << Aim::Peer
                                            << QString() << QueryOutcome::NotAReply << 0 << false;
    QTest::newRow("payload cut short") << Prefix(Reply(3), kReplyHeaderSize + 10) << Aim::Peer << QString()
                                       << QueryOutcome::PayloadCut << 0 << false;
    QTest::newRow("zero identity") << Reply(2, {}, kZeroIdentity) << Aim::Peer << QString() << QueryOutcome::NoIdentity
                                   << 0 << false;
}

void TestManagerExchange::outcomes()
{
    QFETCH(Bytes, reply);
    QFETCH(Aim, aim);
    QFETCH(QString, host);
    QFETCH(QueryOutcome, outcome);
    QFETCH(int, clients);
    QFETCH(bool, byName);
    ScriptedManager manager({reply});
    ManagerExchange::Target target;
    target.host = host;
    target.port = manager.Port();
    if (aim == Aim::Peer)
        target.peer = MakeSocketAddress(0x7F000001, manager.Port());
    else if (aim == Aim::PeerThenName)
        target.peer = MakeSocketAddress(0x7F000009, manager.Port()); // nothing listens there

    ManagerExchange exchange;
    const ManagerExchange::Result result = exchange.Run(target);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.clients.size(), clients);
    // Where it connected through the name is reported whatever the reply was.
    QCOMPARE(bool(result.reachedByName), byName);
    if (byName) {
        QCOMPARE(result.reachedByName->AddressHostOrder(), 0x7F000001u);
        QCOMPARE(result.reachedByName->PortHostOrder(), manager.Port());
    }
    // The identity comes with a whole reply only.
    const bool wholeReply = outcome == QueryOutcome::Answered || outcome == QueryOutcome::NoIdentity;
    QCOMPARE(bool(result.identity), wholeReply);
    if (wholeReply) {
        ManagerIdentity expected {};
        if (outcome == QueryOutcome::Answered)
            std::copy(std::begin(kIdentity), std::end(kIdentity), expected.begin());
        QVERIFY(*result.identity == expected);
    }
}

void TestManagerExchange::nothingToReach()
{
    // No address and no host: no connection, at once; nor after every socket was closed.
    ManagerExchange exchange;
    QCOMPARE(exchange.Run({std::nullopt, QString(), 5000}).outcome, QueryOutcome::NoConnection);
    QCOMPARE(exchange.Run({std::nullopt, QStringLiteral("127.0.0.1"), 0}).outcome, QueryOutcome::NoConnection);
    QVERIFY(!ManagerExchange::Connect({std::nullopt, QStringLiteral("::1"), 5000}).socket.isValid());
}

void TestManagerExchange::bufferIsReusedExactly()
{
    // A large reply grows the kept buffer; a later small one is followed by bytes that look
    // like more clients but lie beyond its announced length.
    ScriptedManager manager(
        {Reply(100), Reply(2, ScriptedManager::KeyContainers(5)), Reply(3, ScriptedManager::KeyContainers(5))});
    ManagerExchange exchange;
    const ManagerExchange::Target target {MakeSocketAddress(0x7F000001, manager.Port()), QString(), 0};
    for (int expected : {100, 2, 3}) {
        const ManagerExchange::Result result = exchange.Run(target);
        QCOMPARE(result.outcome, QueryOutcome::Answered);
        QCOMPARE(result.clients.size(), expected);
    }
}

QTEST_GUILESS_MAIN(TestManagerExchange)
#include "test_manager_exchange.moc"
