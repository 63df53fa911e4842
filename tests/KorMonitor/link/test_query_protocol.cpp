#include "KorMonitor/link/QueryProtocol.h"
#include "tests/support/Strings.h"

#include <QTest>
#include <QtEndian>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Append32(Bytes& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(std::uint8_t(value >> (8 * i)));
}

Bytes Utf16(const QString& text, bool terminator)
{
    const QByteArray bytes = ::Utf16(text) + QByteArray(terminator ? 2 : 0, '\0');
    return Bytes(bytes.begin(), bytes.end());
}

// Builds client containers field by field.
struct Container {
    Bytes bytes = Bytes(2, 0xFF);

    Container& Field(const QString& name, const Bytes& value)
    {
        const Bytes nameBytes = Utf16(name, true);
        bytes.push_back(0);
        bytes.push_back(0);
        Append32(bytes, std::uint32_t(nameBytes.size()));
        bytes.insert(bytes.end(), nameBytes.begin(), nameBytes.end());
        Append32(bytes, std::uint32_t(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    Container& Number(const QString& name, std::uint32_t value)
    {
        Bytes number;
        Append32(number, value);
        return Field(name, number);
    }
    Container& Text(const QString& name, const QString& value, bool terminator = false)
    {
        return Field(name, Utf16(value, terminator));
    }
    Container& Address(const QString& name, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
    {
        return Field(name, Bytes {a, b, c, d});
    }
};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes ReplyHeaderBytes(std::uint32_t payloadLength, std::uint8_t identityByte)
{
    Bytes header(kReplyHeaderSize, 0xAA);
    header[0] = 'K';
    header[1] = 'O';
    header[2] = 'R';
    header[3] = 0;
    qToLittleEndian<quint32>(payloadLength, header.data() + 16);
    for (int i = 0; i < 16; ++i)
        header[std::size_t(20 + i)] = std::uint8_t(identityByte + i);
    return header;
}

constexpr std::uint32_t kManager = 0xC0A80102; // 192.168.1.2

QVector<CClientRecord> Parse(const Bytes& payload)
{
    return ParseClientList(payload.data(), payload.size(), kManager);
}

} // namespace

class TestQueryProtocol : public QObject {
    Q_OBJECT

private slots:
    void requestLayout();
    void replyHeaderCheck_data();
    void replyHeaderCheck();
    void keyIdExampleIs28Bytes();
    void fullClientRecord();
    void containerEdgeCases();
    void clientAddressRules_data();
    void clientAddressRules();
    void truncatedContainerKeepsWhatWasRead();
    void fieldNamesInAnyCase_data();
    void fieldNamesInAnyCase();
    void fourByteFieldOfWrongLengthEndsTheList_data();
    void fourByteFieldOfWrongLengthEndsTheList();
    void hostileBytesStayInBounds();
    void clientsOfOneReplyAreLimited_data();
    void clientsOfOneReplyAreLimited();
};

void TestQueryProtocol::requestLayout()
{
    const auto first = BuildQueryRequest();
    const auto second = BuildQueryRequest();
    const Bytes head(first.begin(), first.begin() + 12);
    QCOMPARE(head, (Bytes {'K', 'O', 'R', 0, 140, 0, 0, 0, 0x00, 0x02, 0x01, 0x00}));
    QVERIFY(std::equal(first.begin(), first.begin() + 12, second.begin()));
    QVERIFY2(!std::equal(first.begin() + 12, first.end(), second.begin() + 12), "the filler must be new each time");
}

void TestQueryProtocol::replyHeaderCheck_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("accepted");
    const auto bytes
        = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    QTest::newRow("empty payload") << bytes(ReplyHeaderBytes(0, 1)) << true;
    QTest::newRow("payload at the limit") << bytes(ReplyHeaderBytes(0x4000000, 1)) << true;
    QTest::newRow("payload over the limit") << bytes(ReplyHeaderBytes(0x4000001, 1)) << false;
    Bytes badMagic = ReplyHeaderBytes(0, 1);
    badMagic[3] = 1;
    QTest::newRow("wrong magic") << bytes(badMagic) << false;
    Bytes shortHeader = ReplyHeaderBytes(0, 1);
    shortHeader.pop_back();
    QTest::newRow("139 bytes") << bytes(shortHeader) << false;
}

void TestQueryProtocol::replyHeaderCheck()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, accepted);
    const auto checked
        = CheckReplyHeader(reinterpret_cast<const std::uint8_t*>(header.constData()), std::size_t(header.size()));
    QCOMPARE(checked.has_value(), accepted);
    if (accepted) {
        QCOMPARE(checked->payloadLength, qFromLittleEndian<quint32>(header.constData() + 16));
        QCOMPARE(int(checked->identity[0]), 1);
        QCOMPARE(int(checked->identity[15]), 16);
    }
}

void TestQueryProtocol::keyIdExampleIs28Bytes()
{
    const Bytes example = {0xFF, 0xFF, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x4B, 0x00, 0x65, 0x00, 0x79, 0x00, 0x49,
        0x00, 0x44, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
    QCOMPARE(Container().Number(QStringLiteral("KeyID"), 7).bytes, example);
    ClientFields fields;
    QCOMPARE(ParseClientContainer(example.data(), example.size(), fields), 28LL);
    QCOMPARE(fields.KeyID, 7);
    const QVector<CClientRecord> records = Parse(example);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].GetKeyId(), 7);
}

void TestQueryProtocol::fullClientRecord()
{
    const Bytes payload = Container()
                              .Number(QStringLiteral("CliNum"), 3)
                              .Number(QStringLiteral("AppNum"), 4)
                              .Number(QStringLiteral("KeyID"), 0xDEADBEEF)
                              .Number(QStringLiteral("curTimer"), 0xFFFFFFF0)
                              .Number(QStringLiteral("Local"), 0)
                              .Address(QStringLiteral("HostIp"), 10, 0, 0, 5)
                              .Text(QStringLiteral("HostID"), QStringLiteral("бухгалтерия-3"))
                              .Text(QStringLiteral("AppName"), QStringLiteral("Склад 1С"), true)
                              .Text(QStringLiteral("ClientID"), QStringLiteral("ivanov"))
                              .bytes;
    ClientFields fields;
    QCOMPARE(ParseClientContainer(payload.data(), payload.size(), fields), qint64(payload.size()));
    QCOMPARE(fields.CliNum, 3);
    QCOMPARE(fields.AppNum, 4);
    QCOMPARE(fields.HostID, QStringLiteral("бухгалтерия-3"));

    const QVector<CClientRecord> records = Parse(payload);
    QCOMPARE(records.size(), 1);
    const CClientRecord& client = records[0];
    QCOMPARE(quint32(client.GetKeyId()), 0xDEADBEEFu);
    QCOMPARE(quint32(client.GetTimeout()), 0xFFFFFFF0u);
    QCOMPARE(client.GetApplication(), QStringLiteral("Склад 1С"));
    QCOMPARE(client.GetUserId(), QStringLiteral("ivanov"));
    QCOMPARE(client.GetAddress(), 0x0A000005u);
    QCOMPARE(client.GetHost(), QStringLiteral("10.0.0.5"));
    QVERIFY(!client.IsLocal());
}

void TestQueryProtocol::containerEdgeCases()
{
    const QString text40 = QString(40, QLatin1Char('x'));
    struct Case {
        const char* what;
        Bytes payload;
        int records;
        QString application;
        QString host;
        qint32 key;
    };
    const Case cases[] = {
        {"marker only", {0xFF, 0xFF}, 1, QString(), QString(), 0},
        {"empty payload", {}, 0, QString(), QString(), 0},
        {"no marker", {0x00, 0x00, 0x01}, 0, QString(), QString(), 0},
        {"lower-case name", Container().Number(QStringLiteral("keyid"), 9).bytes, 1, QString(), QString(), 9},
        {"upper-case name", Container().Number(QStringLiteral("KEYID"), 9).bytes, 1, QString(), QString(), 9},
        {"2-byte KeyID ends the list",
            Concat({Container().Number(QStringLiteral("KeyID"), 1).bytes,
                Container().Field(QStringLiteral("KeyID"), {1, 0}).bytes,
                Container().Number(QStringLiteral("KeyID"), 3).bytes}),
            1, QString(), QString(), 1},
        {"AppName of 80 bytes without terminator", Container().Text(QStringLiteral("AppName"), text40).bytes, 1, text40,
            QString(), 0},
        {"AppName of 82 bytes is ignored", Container().Text(QStringLiteral("AppName"), text40 + QLatin1Char('y')).bytes,
            1, QString(), QString(), 0},
        {"AppName of 0 bytes is ignored", Container().Field(QStringLiteral("AppName"), {}).bytes, 1, QString(),
            QString(), 0},
        {"later AppName overwrites the start",
            Container()
                .Text(QStringLiteral("AppName"), QStringLiteral("abcdef"))
                .Text(QStringLiteral("AppName"), QStringLiteral("XY"))
                .bytes,
            1, QStringLiteral("XYcdef"), QString(), 0},
        {"odd-length text drops its last byte",
            Container().Field(QStringLiteral("HostID"), {'P', 0, 'C', 0, '7'}).bytes, 1, QString(),
            QStringLiteral("PC"), 0},
        {"HostID of 256 bytes is taken",
            Container().Text(QStringLiteral("HostID"), QString(128, QLatin1Char('h'))).bytes, 1, QString(),
            QString(128, QLatin1Char('h')), 0},
        {"HostID over 256 bytes is skipped, the container stays",
            Container()
                .Text(QStringLiteral("HostID"), QString(129, QLatin1Char('h')))
                .Number(QStringLiteral("KeyID"), 5)
                .bytes,
            1, QString(), QString(), 5},
        {"unknown field skipped whatever its length",
            Container().Field(QStringLiteral("Extra"), Bytes(3, 1)).Number(QStringLiteral("KeyID"), 4).bytes, 1,
            QString(), QString(), 4},
        {"name with text after its terminator",
            Container().Field(QStringLiteral("KeyID") + QChar(0) + QStringLiteral("zz"), {6, 0, 0, 0}).bytes, 1,
            QString(), QString(), 6},
        {"non-ASCII name is no known field",
            Container().Field(QStringLiteral("KeyІD"), {1, 0}).Number(QStringLiteral("KeyID"), 8).bytes, 1, QString(),
            QString(), 8},
        {"two containers back to back",
            Concat({Container().Number(QStringLiteral("KeyID"), 1).bytes,
                Container().Number(QStringLiteral("KeyID"), 2).bytes}),
            2, QString(), QString(), 1},
        {"garbage after the last container is ignored",
            Concat({Container().Number(QStringLiteral("KeyID"), 1).bytes, Bytes {0x12, 0x34, 0x56}}), 1, QString(),
            QString(), 1},
    };
    for (const Case& c : cases) {
        const QVector<CClientRecord> records = Parse(c.payload);
        QVERIFY2(records.size() == c.records, c.what);
        if (c.records > 0) {
            QVERIFY2(records[0].GetApplication() == c.application, c.what);
            QVERIFY2(records[0].GetHost() == c.host, c.what);
            QVERIFY2(records[0].GetKeyId() == c.key, c.what);
        }
    }
}

void TestQueryProtocol::clientAddressRules_data()
{
    QTest::addColumn<QByteArray>("hostIp");
    QTest::addColumn<int>("local");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QString>("host");
    QTest::newRow("no address, local") << QByteArray(4, 0) << 1 << 0u << "PC-7";
    QTest::newRow("local client gets the Manager's address")
        << QByteArray("\x0a\x00\x00\x05", 4) << 1 << kManager << "192.168.1.2";
    QTest::newRow("remote client keeps its address")
        << QByteArray("\x0a\x00\x00\x05", 4) << 0 << 0x0A000005u << "10.0.0.5";
}

void TestQueryProtocol::clientAddressRules()
{
    QFETCH(QByteArray, hostIp);
    QFETCH(int, local);
    QFETCH(uint, address);
    QFETCH(QString, host);
    const Bytes payload = Container()
                              .Field(QStringLiteral("HostIp"), Bytes(hostIp.begin(), hostIp.end()))
                              .Number(QStringLiteral("Local"), std::uint32_t(local))
                              .Text(QStringLiteral("HostID"), QStringLiteral("PC-7"))
                              .bytes;
    const QVector<CClientRecord> records = Parse(payload);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].GetAddress(), address);
    QCOMPARE(records[0].GetHost(), host);
    QCOMPARE(records[0].IsLocal(), local != 0);
}

void TestQueryProtocol::truncatedContainerKeepsWhatWasRead()
{
    const Bytes whole = Concat({Container().Number(QStringLiteral("KeyID"), 1).bytes,
        Container().Number(QStringLiteral("KeyID"), 2).Number(QStringLiteral("curTimer"), 3).bytes});
    // Cut into the last field of the second container: its KeyID stays, curTimer is lost.
    const Bytes cut(whole.begin(), whole.end() - 2);
    const QVector<CClientRecord> records = Parse(cut);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[1].GetKeyId(), 2);
    QCOMPARE(records[1].GetTimeout(), 0);
    ClientFields fields;
    QCOMPARE(ParseClientContainer(cut.data() + 28, cut.size() - 28, fields), 28LL);
}

void TestQueryProtocol::hostileBytesStayInBounds()
{
    // Every prefix of a valid payload, and random mutations of it, parse without reading
    // outside the buffer (the sanitizer build checks the reads); each buffer is a copy of
    // exactly its length, so any overrun is caught.
    const Bytes valid = Concat({Container()
                                    .Number(QStringLiteral("KeyID"), 1)
                                    .Text(QStringLiteral("HostID"), QStringLiteral("host"))
                                    .Text(QStringLiteral("AppName"), QStringLiteral("app"))
                                    .Text(QStringLiteral("ClientID"), QStringLiteral("user"))
                                    .bytes,
        Container().Number(QStringLiteral("Local"), 1).bytes});
    for (std::size_t length = 0; length <= valid.size(); ++length) {
        const Bytes prefix(valid.begin(), valid.begin() + long(length));
        const QVector<CClientRecord> records = Parse(prefix);
        QVERIFY(records.size() <= 2);
    }
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes mutated = valid;
        const int changes = 1 + int(random() % 6);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % mutated.size();
            const std::uint32_t kind = random() % 3;
            mutated[at] = kind == 0 ? 0xFF : kind == 1 ? 0x00 : std::uint8_t(random());
        }
        mutated.resize(random() % (mutated.size() + 1));
        Parse(mutated);
        ClientFields fields;
        ParseClientContainer(mutated.data(), mutated.size(), fields);
    }
    // Lengths near 4 GiB must not wrap around.
    Bytes huge = {0xFF, 0xFF, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 'K', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    ClientFields fields;
    QCOMPARE(ParseClientContainer(huge.data(), huge.size(), fields), 2LL);
}

void TestQueryProtocol::clientsOfOneReplyAreLimited_data()
{
    QTest::addColumn<int>("containers");
    QTest::addColumn<int>("kept");
    QTest::newRow("just under") << kMaxClientRecords - 1 << kMaxClientRecords - 1;
    QTest::newRow("the limit") << kMaxClientRecords << kMaxClientRecords;
    QTest::newRow("one more") << kMaxClientRecords + 1 << kMaxClientRecords;
    // The most a payload can carry: 33 million, which would take gigabytes as records.
    QTest::newRow("a full payload") << int(kMaxPayloadLength / 2) << kMaxClientRecords;
}

void TestQueryProtocol::clientsOfOneReplyAreLimited()
{
    QFETCH(int, containers);
    QFETCH(int, kept);
    // Bare containers: their marker alone.
    const Bytes payload(std::size_t(containers) * 2, 0xFF);
    const QVector<CClientRecord> clients = Parse(payload);
    QCOMPARE(clients.size(), kept);
    QVERIFY(clients.capacity() - clients.size() <= clients.size() / 4 + 1024); // no room kept for nothing
    QCOMPARE(clients.first().GetHost(), QString());
    QVERIFY(clients.last().GetApplication().isNull()); // an empty text is the shared one
}

void TestQueryProtocol::fieldNamesInAnyCase_data()
{
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("hostIp");
    QTest::newRow("as written") << QStringLiteral("ClientID") << QStringLiteral("HostIp");
    QTest::newRow("lower case") << QStringLiteral("clientid") << QStringLiteral("hostip");
    QTest::newRow("upper case") << QStringLiteral("CLIENTID") << QStringLiteral("HOSTIP");
}

void TestQueryProtocol::fieldNamesInAnyCase()
{
    QFETCH(QString, clientId);
    QFETCH(QString, hostIp);
    const Bytes payload = Container().Text(clientId, QStringLiteral("petrov")).Address(hostIp, 10, 0, 0, 9).bytes;
    const QVector<CClientRecord> records = Parse(payload);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].GetUserId(), QStringLiteral("petrov"));
    QCOMPARE(records[0].GetAddress(), 0x0A000009u);
    QCOMPARE(records[0].GetHost(), QStringLiteral("10.0.0.9"));
}

void TestQueryProtocol::fourByteFieldOfWrongLengthEndsTheList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("length");
    for (const char* name : {"CliNum", "AppNum", "KeyID", "curTimer", "Local", "HostIp"}) {
        for (int length : {0, 3, 5, 8})
            QTest::addRow("%s of %d bytes", name, length) << QString::fromLatin1(name) << length;
    }
}

void TestQueryProtocol::fourByteFieldOfWrongLengthEndsTheList()
{
    QFETCH(QString, name);
    QFETCH(int, length);
    // A good container, the faulty one, and a good one after it that is never reached.
    const Bytes payload = Concat({Container().Number(QStringLiteral("KeyID"), 1).bytes,
        Container().Field(name, Bytes(std::size_t(length), 7)).bytes,
        Container().Number(QStringLiteral("KeyID"), 3).bytes});
    const QVector<CClientRecord> records = Parse(payload);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].GetKeyId(), 1);
}

QTEST_GUILESS_MAIN(TestQueryProtocol)
#include "test_query_protocol.moc"
