#include "tests/common/ForeignBlock.h"
#include "manager-sim/SharedBlockBuilder.h"
#include "common/SharedValueBlock.h"
#include "common/ManagerIdentityBytes.h"
#include "tests/support/SampleManagerSettings.h"

#include <QCoreApplication>
#include <QTest>
#include <QtEndian>

#include <random>
#include <vector>

namespace {

// Heap copies of exactly the mapped size, so that the sanitizer build catches any read
// past the 464 bytes.
struct BlockCopy {
    // Must stay alive and keep its size while block is in use, because block is attached to this
    // vector's storage. Being declared first, it is also destroyed last.
    std::vector<std::uint8_t> bytes;
    SharedValueBlock block;

    explicit BlockCopy(const QByteArray& content)
        : bytes(SharedValueBlock::kBlockSize, 0)
    {
        // Longer content is cut at the block size and shorter content is followed by zeros, so a
        // test may pass bytes of any length.
        std::copy(content.begin(), content.begin() + std::min<int>(content.size(), int(bytes.size())), bytes.begin());
        block.Attach(bytes.data(), bytes.size());
    }
};

// Sixteen different bytes, A0 to AF, so that an identity read back shifted, cut short or in
// another order cannot compare equal.
ManagerIdentity SampleIdentity()
{
    ManagerIdentity identity;
    for (std::size_t i = 0; i < identity.size(); ++i)
        identity[i] = std::uint8_t(0xA0 + i);
    return identity;
}

// The process id keeps two runs at the same time from meeting in one block, and what names the
// test, so tests in one run stay apart too.
QString TestBlockName(const char* what)
{
    return QStringLiteral("Local\\kortest_%1_%2")
        .arg(QString::fromLatin1(what))
        .arg(QCoreApplication::applicationPid());
}

// Removes a test's block whatever becomes of the test.
struct BlockRemoval {
    QString name;
    // Runs on every return from the test, including those hidden in a failed QVERIFY and in QSKIP.
    ~BlockRemoval() { foreign_block::Remove(name); }
};

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(char(value));
    return bytes;
}

} // namespace

class TestSharedValueBlock : public QObject {
    Q_OBJECT

private slots:
    void publishedBlockIs464Bytes();
    void orderDoesNotMatter();
    void valueWidths_data();
    void valueWidths();
    void identityBytes_data();
    void identityBytes();
    void emptyOrUnmarkedBlocksHaveNoEntries();
    void lastHeaderBeforeTheUsedLength();
    void hostileBlocksStayInBounds();
    void readingsOfBothPrograms();
    void shortMappingIsRefused();
    void secondPublisherIsRefused();
    void leftOverBlockIsNoManager();
    void shrunkBlockIsReadSafely();
};

void TestSharedValueBlock::publishedBlockIs464Bytes()
{
    QCOMPARE(SharedBlockBuilder::ForSettings(ManagerSettings(), ManagerIdentity {}).size(), 464);
}

void TestSharedValueBlock::orderDoesNotMatter()
{
    const ManagerIdentity identity = SampleIdentity();
    const ManagerSettings settings = SampleManagerSettings();
    SharedBlockBuilder reversed;
    reversed.Add(QStringLiteral("AgentGUID"), IdentityToBytes(identity))
        .Port(QStringLiteral("wUdpPortSearchMon"), settings.searchPort)
        .Flag(QStringLiteral("bEnableMon"), true)
        .Flag(QStringLiteral("bQuenIdEnabled"), false)
        .Flag(QStringLiteral("bWinIdEnabled"), true)
        .Port(QStringLiteral("wUdpPortSearchSrv"), settings.broadcastPort)
        .Port(QStringLiteral("wTcpIpLocalPort"), settings.tcpPort)
        .Flag(QStringLiteral("bEnableSrv"), true);
    for (const QByteArray& content : {SharedBlockBuilder::ForSettings(settings, identity), reversed.Build()}) {
        BlockCopy copy(content);
        QVERIFY(copy.block.IsValid());
        ManagerSettings read;
        read.logPath = QStringLiteral("kept");
        copy.block.ReadAll(read);
        QVERIFY(read.serviceEnabled && read.windowsIdentification && !read.quenIdIdentification);
        QVERIFY(read.monitoringEnabled);
        QCOMPARE(read.tcpPort, quint16(6001));
        QCOMPARE(read.broadcastPort, quint16(6002));
        QCOMPARE(read.searchPort, quint16(6003));
        QVERIFY(read.agentGuid == identity);
        QCOMPARE(read.logPath, QStringLiteral("kept"));
    }
}

// A value narrower than its type is filled up with zeros, and one that is wider gives the default
// instead of being cut.
void TestSharedValueBlock::valueWidths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    // The bytes 0, 1 make 0x0100 in little-endian order, which is not zero and so true. A reader
    // that looked at the first byte alone would say false.
    QTest::newRow("flag of 2 bytes, zero-extended") << "bEnableSrv" << Bytes({0, 1}) << "true";
    QTest::newRow("flag of 5 bytes is the default") << "bEnableSrv" << Bytes({1, 1, 1, 1, 1}) << "false";
    QTest::newRow("flag of 0 bytes") << "bEnableSrv" << QByteArray() << "false";
    QTest::newRow("port of 1 byte") << "wTcpIpLocalPort" << Bytes({0x2A}) << "42";
    QTest::newRow("port of 3 bytes is the default") << "wTcpIpLocalPort" << Bytes({1, 2, 3}) << "5555";
    // The eight stored bytes come first and the other eight are zero, hence sixteen hex digits of
    // value and sixteen zeros.
    QTest::newRow("identity of 8 bytes") << "AgentGUID" << Bytes({1, 2, 3, 4, 5, 6, 7, 8})
                                         << QStringLiteral("0102030405060708") + QString(16, QLatin1Char('0'));
    QTest::newRow("identity of 17 bytes is zero") << "AgentGUID" << QByteArray(17, 7) << QString(32, QLatin1Char('0'));
}

void TestSharedValueBlock::valueWidths()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    BlockCopy copy(
        SharedBlockBuilder().Add(QStringLiteral("bEnableMon"), Bytes({1, 0, 0, 0})).Add(name, value).Build());
    QString actual;
    if (name == QLatin1String("bEnableSrv")) {
        actual = copy.block.bEnableSrv() ? QStringLiteral("true") : QStringLiteral("false");
    } else if (name == QLatin1String("wTcpIpLocalPort")) {
        actual = QString::number(copy.block.wTcpIpLocalPort());
    } else {
        const ManagerIdentity identity = copy.block.AgentGUID();
        actual = QString::fromLatin1(IdentityToBytes(identity).toHex());
    }
    QCOMPARE(actual, expected);
    QVERIFY(copy.block.bEnableMon()); // the entry before it is found as well
}

void TestSharedValueBlock::identityBytes_data()
{
    // The identity as the block, the searcher's signals and the history carry it: exactly 16
    // bytes, the high ones unchanged by the sign of char.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("16 bytes") << QByteArray::fromHex("00ff807f0102030405060708090a0bfe") << true;
    QTest::newRow("all zero") << QByteArray(16, '\0') << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("15 bytes") << QByteArray::fromHex("00ff807f0102030405060708090a0b") << false;
    QTest::newRow("17 bytes") << QByteArray::fromHex("00ff807f0102030405060708090a0bfe01") << false;
}

void TestSharedValueBlock::identityBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    const std::optional<ManagerIdentity> identity = IdentityFromBytes(bytes);
    QCOMPARE(identity.has_value(), accepted);
    if (!identity)
        return;
    QCOMPARE(QString::fromStdString(IdentityToHex(*identity)), QString::fromLatin1(bytes.toHex()));
    QCOMPARE(IdentityToBytes(*identity), bytes);
    // The block's reader of the same bytes agrees.
    const BlockCopy copy(SharedBlockBuilder().Add(QStringLiteral("AgentGUID"), bytes).Build());
    QVERIFY(copy.block.AgentGUID() == *identity);
}

void TestSharedValueBlock::emptyOrUnmarkedBlocksHaveNoEntries()
{
    SharedBlockBuilder builder;
    builder.Flag(QStringLiteral("bEnableSrv"), true).Port(QStringLiteral("wTcpIpLocalPort"), 42);
    // Version and marker are right here and the entries are present, but a used length of 0 hides
    // them and makes the block invalid.
    BlockCopy empty(builder.Build(4, 0xFFFF, 0));
    QVERIFY(!empty.block.Find(QStringLiteral("bEnableSrv")));
    QVERIFY(!empty.block.IsValid());
    BlockCopy unmarked(builder.Build(4, 0x0000));
    // Without the marker the used length counts as 0, so no lookup gets as far as an entry and
    // every getter falls back to its default.
    QCOMPARE(unmarked.block.UsedLength(), 0u);
    QVERIFY(!unmarked.block.bEnableSrv());
    QCOMPARE(unmarked.block.wTcpIpLocalPort(), quint16(5555));
    BlockCopy version3(builder.Build(3));
    QVERIFY(!version3.block.IsValid());
    // The version decides only IsValid. The values stay readable, which ReadLocalManager relies on
    // for blocks of another format.
    QVERIFY(version3.block.bEnableSrv());
    SharedValueBlock closed;
    QVERIFY(!closed.Find(QStringLiteral("bEnableSrv")));
    std::uint8_t buffer[4];
    QVERIFY(!closed.GetValue(QStringLiteral("bEnableSrv"), 4, buffer));
}

void TestSharedValueBlock::lastHeaderBeforeTheUsedLength()
{
    SharedBlockBuilder builder;
    builder.Flag(QStringLiteral("bEnableSrv"), true).Add(QStringLiteral("AgentGUID"), QByteArray());
    // The second entry starts at byte 66: 10 bytes before the first entry, then its 52-byte header
    // and 4-byte value.
    const quint32 lastEntry = 10 + 52 + 4;
    // The empty AgentGUID entry fills bytes 66 to 117, so a used length of 118 ends exactly with
    // it. The entry is found only if its header ends before the used length, which 119 is the
    // first to allow.
    BlockCopy exact(builder.Build(4, 0xFFFF, lastEntry + 52));
    QVERIFY(exact.block.Find(QStringLiteral("bEnableSrv")));
    QVERIFY(!exact.block.Find(QStringLiteral("AgentGUID")));
    BlockCopy oneMore(builder.Build(4, 0xFFFF, lastEntry + 53));
    QVERIFY(oneMore.block.Find(QStringLiteral("AgentGUID")));
    // Names are compared exactly, terminator included, and in letter case.
    QVERIFY(!oneMore.block.Find(QStringLiteral("agentguid")));
    QVERIFY(!oneMore.block.Find(QStringLiteral("AgentGUI")));
    QVERIFY(!oneMore.block.Find(QString(25, QLatin1Char('A'))));
}

void TestSharedValueBlock::hostileBlocksStayInBounds()
{
    // A value length that reaches past the used length, or past the mapped bytes.
    SharedBlockBuilder longValue;
    // The next entry would start at 10 + 52 + 420 = 482. That is past a used length of 200, and
    // also past the 464 mapped bytes when the used length claims to be larger.
    longValue.Add(QStringLiteral("bEnableSrv"), QByteArray(420, 1)).Flag(QStringLiteral("bEnableMon"), true);
    BlockCopy pastUsed(longValue.Build(4, 0xFFFF, 200));
    QVERIFY(!pastUsed.block.Find(QStringLiteral("bEnableMon")));
    BlockCopy pastMapped(longValue.Build(4, 0xFFFF, 0xFFFFFFFF));
    QVERIFY(!pastMapped.block.Find(QStringLiteral("bEnableMon")));

    // A fixed seed gives the same 4000 blocks in every run, so a failing round can be repeated.
    std::mt19937 random(2024);
    const QByteArray valid = SharedBlockBuilder::ForSettings(SampleManagerSettings(), SampleIdentity());
    for (int round = 0; round < 4000; ++round) {
        QByteArray bytes = valid;
        const int changes = 1 + int(random() % 8);
        for (int i = 0; i < changes; ++i) {
            const int at = int(random() % quint32(bytes.size()));
            // About a third of the changed bytes become 0xFF, to make very large lengths more
            // frequent than chance would.
            bytes[at] = char(random() % 3 == 0 ? 0xFF : random());
        }
        if (round % 4 == 0)
            qToLittleEndian<quint32>(random() % 2000, bytes.data() + 2); // hostile used length
        BlockCopy copy(bytes);
        ManagerSettings settings;
        copy.block.ReadAll(settings);
        // The results are not compared, as damaged bytes may still read as valid. The round passes
        // if nothing reads outside the copy.
        copy.block.IsValid();
    }
}

void TestSharedValueBlock::readingsOfBothPrograms()
{
    const QString name = TestBlockName("readings");
    QVERIFY(!ReadRunningSettings(name));
    QVERIFY(!ReadLocalManager(name));

    SharedValueBlock publisher;
    QVERIFY(publisher.Open(name, SharedValueBlock::kBlockSize, false));
    auto publish = [&publisher](const QByteArray& content) {
        // Zeroes the whole block first, so that no entry of an earlier, longer content remains
        // behind the new one. The content must not exceed kBlockSize, as the copy has no limit of
        // its own.
        std::fill(publisher.WritableView(), publisher.WritableView() + SharedValueBlock::kBlockSize, 0);
        std::copy(content.begin(), content.end(), publisher.WritableView());
    };

    publish(SharedBlockBuilder::ForSettings(SampleManagerSettings(), SampleIdentity()));
    const std::optional<ManagerSettings> running = ReadRunningSettings(name);
    QVERIFY(running);
    QCOMPARE(running->tcpPort, quint16(6001));
    QVERIFY(running->agentGuid == SampleIdentity());
    QVERIFY(!Differs(*running, SampleManagerSettings()));

    // Another format: no running values for the control utility, identity and port for
    // the monitor.
    SharedBlockBuilder builder;
    builder.Port(QStringLiteral("wTcpIpLocalPort"), 6100)
        .Add(QStringLiteral("AgentGUID"), QByteArray(reinterpret_cast<const char*>(SampleIdentity().data()), 16));
    publish(builder.Build(3));
    // ReadRunningSettings insists on a valid block, while ReadLocalManager needs only one that a
    // publisher holds.
    QVERIFY(!ReadRunningSettings(name));
    std::optional<LocalManagerInfo> local = ReadLocalManager(name);
    QVERIFY(local);
    QCOMPARE(local->port, quint16(6100));
    QVERIFY(local->identity == SampleIdentity());

    // A wrong marker still reports the pair, with the defaults.
    publish(builder.Build(4, 0));
    local = ReadLocalManager(name);
    QVERIFY(local);
    QCOMPARE(local->port, quint16(5555));
    QVERIFY(IsZeroIdentity(local->identity));

    publisher.Close();
    QVERIFY(!ReadLocalManager(name));
}

void TestSharedValueBlock::shortMappingIsRefused()
{
    const QString name = TestBlockName("short");
    SharedValueBlock publisher;
    QVERIFY(publisher.Open(name, 100, false));
    std::fill(publisher.WritableView(), publisher.WritableView() + 100, 0xFF);
    // Refused, or (where the system rounds the mapping up to a page) read as zeros.
    SharedValueBlock reader;
    if (reader.OpenReadOnly(name)) {
        // The marker and the used length both lie within the 100 bytes of 0xFF, so the used length
        // reads as its maximum. The lookup must still stop within the mapping and return the
        // default port.
        QCOMPARE(reader.UsedLength(), 0xFFFFFFFFu);
        QCOMPARE(reader.wTcpIpLocalPort(), quint16(5555));
    } else {
        QVERIFY(!reader.View());
    }
}

void TestSharedValueBlock::secondPublisherIsRefused()
{
    const QString name = TestBlockName("second");
    SharedValueBlock first;
    QVERIFY(first.Open(name, SharedValueBlock::kBlockSize, false));
    QVERIFY(first.Publish(SharedBlockBuilder::ForSettings(SampleManagerSettings(), SampleIdentity())));
    {
        SharedValueBlock second;
        QVERIFY(!second.Open(name, SharedValueBlock::kBlockSize, false));
        // The error code tells a name already taken from other failures to open.
        QCOMPARE(second.LastError(), shared_mapping::kErrorAlreadyExists);
        QVERIFY(!second.WritableView());
    } // and its end leaves the first one's block in place
    const std::optional<ManagerSettings> running = ReadRunningSettings(name);
    QVERIFY(running);
    QCOMPARE(running->tcpPort, quint16(6001));
    QVERIFY(running->agentGuid == SampleIdentity());
    first.Close();
    QVERIFY(!ReadLocalManager(name));
}

void TestSharedValueBlock::leftOverBlockIsNoManager()
{
    const QString name = TestBlockName("left");
    const BlockRemoval removal {name};
    // Leaves a block with valid content that no publisher holds. The content alone must not pass
    // for a running manager.
    if (!foreign_block::LeaveUnheld(name, SharedBlockBuilder::ForSettings(SampleManagerSettings(), SampleIdentity())))
        QSKIP("a block does not outlive its publisher here");
    QVERIFY(!ReadLocalManager(name));
    QVERIFY(!ReadRunningSettings(name));

    // The next publisher takes the name over.
    ManagerSettings settings = SampleManagerSettings();
    // Differs from the 6001 in the left-over block, so reading 6101 proves that the new
    // publisher's content has replaced it.
    settings.tcpPort = 6101;
    SharedValueBlock next;
    QVERIFY(next.Open(name, SharedValueBlock::kBlockSize, false));
    QVERIFY(next.Publish(SharedBlockBuilder::ForSettings(settings, SampleIdentity())));
    const std::optional<LocalManagerInfo> local = ReadLocalManager(name);
    QVERIFY(local);
    QCOMPARE(local->port, quint16(6101));
}

void TestSharedValueBlock::shrunkBlockIsReadSafely()
{
    const QString name = TestBlockName("shrunk");
    SharedValueBlock publisher;
    QVERIFY(publisher.Open(name, SharedValueBlock::kBlockSize, false));
    QVERIFY(publisher.Publish(SharedBlockBuilder::ForSettings(SampleManagerSettings(), SampleIdentity())));
    SharedValueBlock reader;
    // Must come before the shrinking: the test is about a reader that already has the block open
    // and must keep the values it found then.
    QVERIFY(reader.OpenReadOnly(name));
    if (!foreign_block::Shrink(name, 0))
        QSKIP("a mapping does not shrink here");
    // A view of the shrunk object would end the reader here.
    QCOMPARE(reader.wTcpIpLocalPort(), quint16(6001));
    QVERIFY(reader.AgentGUID() == SampleIdentity());
    // A reader that opens the block only now finds no bytes in it and reports no manager.
    QVERIFY(!ReadLocalManager(name));
}

QTEST_GUILESS_MAIN(TestSharedValueBlock)
#include "test_shared_value_block.moc"
