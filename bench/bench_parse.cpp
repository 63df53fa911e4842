// Parsing a reply payload of 1,000 typical clients (about 350 bytes each, nine fields):
// the product parser, a bare walk of the format (the floor) and a straightforward Qt
// parser (for reference). Under callgrind each phase is dumped on its own, so instruction
// counts can be read per phase; natively it prints nanoseconds per record.
#include "bench/CallgrindMarks.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/link/QueryProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>

#include <cstdio>
#include <cstring>
#include <vector>


namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends one field: two zero bytes as its marker, the name's length, the name in 16-bit units,
// the value's length, the value. Both lengths are 32-bit little-endian and count bytes, not
// characters. "AppNum" takes (6 + 1) * 2 = 14 bytes with its terminator, so with a four-byte value
// the whole field is 2 + 4 + 14 + 4 + 4 = 28 bytes. Names must be ASCII, because each character is
// widened with a zero high byte.
void Field(Bytes& out, const char* name, const Bytes& value)
{
    out.push_back(0);
    out.push_back(0);
    Bytes nameBytes;
    for (const char* c = name; *c; ++c) {
        nameBytes.push_back(std::uint8_t(*c));
        nameBytes.push_back(0);
    }
    // The terminator is part of the counted name length: BareWalk skips it along with the name,
    // and QtParse has to cut it off.
    nameBytes.push_back(0);
    nameBytes.push_back(0);
    std::uint8_t length[4];
    qToLittleEndian<quint32>(quint32(nameBytes.size()), length);
    out.insert(out.end(), length, length + 4);
    out.insert(out.end(), nameBytes.begin(), nameBytes.end());
    qToLittleEndian<quint32>(quint32(value.size()), length);
    out.insert(out.end(), length, length + 4);
    out.insert(out.end(), value.begin(), value.end());
}

Bytes Number(quint32 value)
{
    Bytes bytes(4);
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

// UTF-16 with the low byte first and no terminator: U+0421 becomes 0x21, 0x04. A caller that wants
// a terminator adds it itself.
Bytes Text(const QString& text)
{
    Bytes bytes;
    for (QChar c : text) {
        bytes.push_back(std::uint8_t(c.unicode()));
        bytes.push_back(std::uint8_t(c.unicode() >> 8));
    }
    return bytes;
}

Bytes TypicalPayload(int clients)
{
    Bytes payload;
    for (int i = 0; i < clients; ++i) {
        // A record has neither a length nor an end marker. Its fields end where the next two bytes
        // are not both zero, which is either this 0xFF pair of the next record or the end of the
        // payload.
        payload.push_back(0xFF);
        payload.push_back(0xFF);
        Field(payload, "CliNum", Number(quint32(i)));
        Field(payload, "AppNum", Number(1));
        Field(payload, "KeyID", Number(0x1A2B0000u + quint32(i)));
        Field(payload, "curTimer", Number(300));
        // The comparison becomes 1 for every tenth client and 0 for the others.
        Field(payload, "Local", Number(i % 10 == 0));
        // The last byte stays within 1 to 250 and the third counts blocks of 250, so addresses
        // differ between clients: i = 999 gives 10.20.3.250.
        Field(payload, "HostIp", Bytes {10, 20, std::uint8_t(i / 250), std::uint8_t(1 + i % 250)});
        // Zero padding to four digits keeps the text equally long for each client (i = 7 gives
        // 0007), so records do not differ in size.
        Field(payload, "HostID", Text(QStringLiteral("buhgalteria-pc%1").arg(i % 10000, 4, 10, QLatin1Char('0'))));
        Bytes application = Text(QStringLiteral("Склад и торговля 2.1"));
        // Unlike the two other text values, this one carries a terminating 16-bit zero inside its
        // counted length.
        application.push_back(0);
        application.push_back(0);
        Field(payload, "AppName", application);
        Field(payload, "ClientID", Text(QStringLiteral("ivanov%1").arg(i % 100000, 5, 10, QLatin1Char('0'))));
    }
    return payload;
}

// The floor: walk containers and fields, touching nothing else.
std::size_t BareWalk(const Bytes& payload)
{
    std::size_t records = 0;
    std::size_t at = 0;
    while (at + 2 <= payload.size() && payload[at] == 0xFF && payload[at + 1] == 0xFF) {
        at += 2;
        ++records;
        while (at + 6 <= payload.size() && payload[at] == 0 && payload[at + 1] == 0) {
            const quint32 name = qFromLittleEndian<quint32>(payload.data() + at + 2);
            const quint32 value = qFromLittleEndian<quint32>(payload.data() + at + 6 + name);
            // The 10 is the marker (2) and the two length words (4 each); for the 28-byte "AppNum"
            // field this is 10 + 14 + 4.
            at += 10 + name + value;
        }
    }
    return records;
}

// A straightforward Qt parser of the same format: names through QString and UTF-8.
std::size_t QtParse(const Bytes& payload)
{
    // Wraps the payload without copying it, so the payload must outlive this array. The mid()
    // calls below do copy their pieces, which is part of the cost being measured.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(payload.data()), int(payload.size()));
    std::size_t records = 0;
    int at = 0;
    // Only the number of records is returned; the rows are kept so that building and storing them
    // is counted too.
    QVector<QVariantMap> rows;
    while (at + 2 <= data.size() && data.mid(at, 2) == QByteArray("\xFF\xFF", 2)) {
        at += 2;
        QVariantMap row;
        while (at + 6 <= data.size() && data.mid(at, 2) == QByteArray(2, '\0')) {
            const quint32 nameLength = qFromLittleEndian<quint32>(data.constData() + at + 2);
            const QString name
                = QString::fromUtf16(reinterpret_cast<const ushort*>(data.constData() + at + 6), int(nameLength / 2))
                      .section(QChar(0), 0, 0);
            const quint32 valueLength = qFromLittleEndian<quint32>(data.constData() + at + 6 + nameLength);
            const QByteArray value = data.mid(at + 10 + int(nameLength), int(valueLength));
            // Lower-casing makes the match independent of the case used in the payload. The three
            // text fields are decoded as UTF-16, the others as one little-endian number, so the
            // HostIp bytes 10, 20, 3, 250 become 0xFA03140A.
            const QByteArray key = name.toUtf8().toLower();
            if (key == "hostid" || key == "appname" || key == "clientid")
                row.insert(QString::fromUtf8(key),
                    QString::fromUtf16(reinterpret_cast<const ushort*>(value.constData()), value.size() / 2));
            else
                row.insert(QString::fromUtf8(key), qFromLittleEndian<quint32>(value.constData()));
            at += 10 + int(nameLength + valueLength);
        }
        rows.append(row);
        ++records;
    }
    return records;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int clients = 1000;
    const Bytes payload = TypicalPayload(clients);
    CNameInfoGetter::instance(); // created before measuring; resolution stays off
    ParseClientList(payload.data(), payload.size(), 0x7F000001); // warm-up
    std::printf("payload: %d clients, %zu bytes, %.0f bytes per client\n", clients, payload.size(),
        double(payload.size()) / clients);

    // Drops the cost of building the payload and of the warm-up. Each dump below zeroes the
    // counters again, so a phase holds only the work since the previous dump.
    CALLGRIND_ZERO_STATS;
    const QVector<CClientRecord> records = ParseClientList(payload.data(), payload.size(), 0x7F000001);
    CALLGRIND_DUMP_STATS_AT("ParseClientList");
    const std::size_t walked = BareWalk(payload);
    CALLGRIND_DUMP_STATS_AT("bare walk");
    const std::size_t qtParsed = QtParse(payload);
    CALLGRIND_DUMP_STATS_AT("straightforward Qt parser");
    // Compares record counts, not contents, before any timing is printed: a parser that stopped
    // early would otherwise look fast.
    if (records.size() != clients || walked != std::size_t(clients) || qtParsed != std::size_t(clients)) {
        std::fprintf(stderr, "parsers disagree: %d %zu %zu\n", records.size(), walked, qtParsed);
        return 1;
    }

    volatile std::size_t sink = 0; // keeps the compiler from dropping results nobody reads
    // Divides the total by rounds and by clients: 70 ms for 200 rounds of 1,000 records prints as
    // 350 ns.
    auto time = [&](const char* what, auto&& run) {
        const int rounds = 200;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rounds; ++i)
            sink = sink + std::size_t(run());
        std::printf("%-28s %8.0f ns per record (wall, %d rounds)\n", what,
            double(timer.nsecsElapsed()) / rounds / clients, rounds);
    };
    time("ParseClientList", [&] { return ParseClientList(payload.data(), payload.size(), 0x7F000001).size(); });
    time("bare walk", [&] { return BareWalk(payload); });
    time("straightforward Qt parser", [&] { return QtParse(payload); });
    return 0;
}
