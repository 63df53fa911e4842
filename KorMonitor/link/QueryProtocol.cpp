#include "KorMonitor/link/QueryProtocol.h"

#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/net/SocketLayer.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <cstring>

namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'O', 'R', 0};
constexpr std::uint32_t kRequestKind = 0x00010200;
// 2 + 4 + 4 bytes. A CliNum field with its terminated name takes 10 + 14 + 4 = 28: name at 6,
// value length at 20, value at 24.
constexpr std::size_t kFieldOverhead = 10; // marker, name length, value length
constexpr std::uint32_t kMaxHostIdBytes = 256;

enum class Field { Unknown, CliNum, AppNum, KeyID, curTimer, Local, HostIp, HostID, AppName, ClientID };

// Takes bytes at any alignment, which the parser needs: a name or value of odd length shifts every
// field after it.
std::uint32_t ReadLittle32(const std::uint8_t* bytes)
{
    return qFromLittleEndian<quint32>(bytes);
}

std::uint16_t ReadLittle16(const std::uint8_t* bytes)
{
    return qFromLittleEndian<quint16>(bytes);
}

// The known names exactly as Managers write them, with their terminator, in UTF-16LE.
struct ExactName {
    Field field;
    // Size with the terminator: "CliNum" is (6 + 1) * 2 = 14. The longest names, 8 letters, fill
    // `text` exactly.
    std::uint32_t bytes;
    char16_t text[9];
};
constexpr ExactName kExactNames[] = {
    {Field::CliNum, 14, u"CliNum"},
    {Field::AppNum, 14, u"AppNum"},
    {Field::KeyID, 12, u"KeyID"},
    {Field::curTimer, 18, u"curTimer"},
    {Field::Local, 12, u"Local"},
    {Field::HostIp, 14, u"HostIp"},
    {Field::HostID, 14, u"HostID"},
    {Field::AppName, 16, u"AppName"},
    {Field::ClientID, 18, u"ClientID"},
};

// The name is UTF-16 up to its first zero code unit. The known names are short ASCII
// words, so the name is folded to lower-case ASCII on the fly; anything longer or not
// ASCII cannot be one of them.
Field IdentifyField(const std::uint8_t* name, std::uint32_t nameBytes)
{
    // Fast path: the name as Managers write it (little-endian hosts compare bytes directly).
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        // Sizes are compared first, so memcmp stays inside `text`. A name in other case or without
        // its terminator is left to the folding below.
        for (const ExactName& exact : kExactNames) {
            if (exact.bytes == nameBytes && std::memcmp(name, exact.text, nameBytes) == 0)
                return exact.field;
        }
    }
    // Holds the 8 letters of the longest names; a ninth unit returns Unknown, which also ends the
    // loop long before `offset + 2` could wrap for a huge `nameBytes`.
    char folded[9];
    std::size_t length = 0;
    for (std::uint32_t offset = 0; offset + 2 <= nameBytes; offset += 2) {
        const std::uint16_t unit = ReadLittle16(name + offset);
        if (unit == 0)
            break;
        if (unit >= 0x80 || length == sizeof folded - 1)
            return Field::Unknown;
        folded[length++] = char(unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit);
    }
    auto is = [&folded, length](const char* name, std::size_t size) {
        return length == size && std::memcmp(folded, name, size) == 0;
    };
    switch (length) {
    case 5:
        return is("keyid", 5) ? Field::KeyID : is("local", 5) ? Field::Local : Field::Unknown;
    case 6:
        return is("clinum", 6) ? Field::CliNum
            : is("appnum", 6)  ? Field::AppNum
            : is("hostip", 6)  ? Field::HostIp
            : is("hostid", 6)  ? Field::HostID
                               : Field::Unknown;
    case 7:
        return is("appname", 7) ? Field::AppName : Field::Unknown;
    case 8:
        return is("curtimer", 8) ? Field::curTimer : is("clientid", 8) ? Field::ClientID : Field::Unknown;
    default:
        return Field::Unknown;
    }
}

// UTF-16LE text of `bytes` bytes; an odd last byte is ignored.
QString ReadText(const std::uint8_t* value, std::uint32_t bytes)
{
    const int units = int(bytes / 2);
    if (units == 0)
        return QString(); // shared: an empty text costs no allocation per client
    // The text is not cut at a zero unit: a caller that wants it to end there passes the shorter
    // length, as MakeClientRecord does for AppName.
    QString text(units, Qt::Uninitialized);
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        std::memcpy(text.data(), value, std::size_t(units) * 2);
    } else {
        for (int i = 0; i < units; ++i)
            text[i] = QChar(ReadLittle16(value + 2 * i));
    }
    return text;
}

// The same text as FormatIPv4, made straight into a QString (one per client record).
QString DottedText(std::uint32_t addressHostOrder)
{
    char text[16];
    char* out = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned value = (addressHostOrder >> shift) & 0xFF;
        if (value >= 100)
            *out++ = char('0' + value / 100);
        // Tests the whole value, not the digit, so an inner zero is kept: 105 gives 1, 0, 5, while
        // 7 gives only 7.
        if (value >= 10)
            *out++ = char('0' + value / 10 % 10);
        *out++ = char('0' + value % 10);
        if (shift > 0)
            *out++ = '.';
    }
    return QString::fromLatin1(text, int(out - text));
}

} // namespace

std::array<std::uint8_t, kQueryRequestSize> BuildQueryRequest()
{
    // The process's shared generator: seeding one for each request cost more than the rest
    // of the query.
    quint32 words[(kQueryRequestSize + 3) / 4];
    QRandomGenerator::global()->fillRange(words);
    std::array<std::uint8_t, kQueryRequestSize> request;
    std::memcpy(request.data(), words, request.size());
    std::memcpy(request.data(), kMagic, 4);
    qToLittleEndian<quint32>(quint32(kQueryRequestSize), request.data() + 4);
    qToLittleEndian<quint32>(kRequestKind, request.data() + 8);
    return request;
}

std::optional<ReplyHeader> CheckReplyHeader(const std::uint8_t* header, std::size_t received)
{
    if (!header || received != kReplyHeaderSize || std::memcmp(header, kMagic, 4) != 0)
        return std::nullopt;
    ReplyHeader result;
    result.payloadLength = ReadLittle32(header + 16);
    // A length of exactly the limit, 64 MiB, still passes.
    if (result.payloadLength > kMaxPayloadLength)
        return std::nullopt;
    std::memcpy(result.identity.data(), header + 20, result.identity.size());
    return result;
}

namespace {

// The container at `bytes`, read into `*fields`, or only measured when `fields` is null (the
// same checks either way, so that both agree on where containers end and which are valid).
long long ReadClientContainer(const std::uint8_t* bytes, std::size_t available, ClientFields* fields)
{
    if (!bytes || available < 2 || ReadLittle16(bytes) != 0xFFFF)
        return -1;
    std::size_t position = 2;
    for (;;) {
        const std::size_t rest = available - position;
        if (rest < 6)
            break;
        const std::uint8_t* field = bytes + position;
        if (ReadLittle16(field) != 0x0000)
            break;
        // 64-bit sums: a length near 4 GiB must not wrap around.
        const std::uint64_t nameBytes = ReadLittle32(field + 2);
        if (rest < nameBytes + kFieldOverhead)
            break;
        const std::uint64_t valueBytes = ReadLittle32(field + 6 + nameBytes);
        if (rest < nameBytes + kFieldOverhead + valueBytes)
            break;
        position += std::size_t(nameBytes + kFieldOverhead + valueBytes);

        const std::uint8_t* value = field + 10 + nameBytes;
        const std::uint32_t length = std::uint32_t(valueBytes);
        const Field which = IdentifyField(field + 6, std::uint32_t(nameBytes));
        switch (which) {
        case Field::CliNum:
        case Field::AppNum:
        case Field::KeyID:
        case Field::curTimer:
        case Field::Local:
        case Field::HostIp: {
            if (length != 4)
                return -1;
            if (!fields)
                break;
            const std::uint32_t number = ReadLittle32(value);
            if (which == Field::CliNum)
                fields->CliNum = std::int32_t(number);
            else if (which == Field::AppNum)
                fields->AppNum = std::int32_t(number);
            else if (which == Field::KeyID)
                fields->KeyID = std::int32_t(number);
            else if (which == Field::curTimer)
                fields->curTimer = std::int32_t(number);
            else if (which == Field::Local)
                fields->Local = number;
            else
                std::memcpy(&fields->HostIp, value, 4); // stays in network order
            break;
        }
        case Field::HostID:
            if (fields && length <= kMaxHostIdBytes)
                fields->HostID = ReadText(value, length);
            break;
        case Field::AppName:
            // Written over the start of the buffer; the rest of an earlier value stays.
            if (fields && length >= 1 && length <= kAppNameBytes)
                std::memcpy(fields->AppName.data(), value, length & ~1u);
            break;
        case Field::ClientID:
            if (fields)
                fields->ClientID = ReadText(value, length);
            break;
        case Field::Unknown:
            break;
        }
    }
    return (long long)position;
}

} // namespace

long long ParseClientContainer(const std::uint8_t* bytes, std::size_t available, ClientFields& fields)
{
    return ReadClientContainer(bytes, available, &fields);
}

CClientRecord MakeClientRecord(const ClientFields& fields, std::uint32_t managerAddress)
{
    int applicationUnits = 0;
    // The bound is tested before the read, as a name filling all 40 units has no terminator.
    while (applicationUnits < int(kAppNameBytes / 2) && ReadLittle16(fields.AppName.data() + 2 * applicationUnits) != 0)
        ++applicationUnits;
    const QString application = ReadText(fields.AppName.data(), std::uint32_t(applicationUnits) * 2);

    std::uint32_t address = NetworkToHost32(fields.HostIp);
    if (address != 0 && fields.Local != 0)
        address = managerAddress;
    QString host;
    if (address == 0) {
        host = fields.HostID;
    } else {
        host = DottedText(address);
        CNameInfoGetter::instance()->RequestName(address);
    }
    return CClientRecord(host, fields.KeyID, application, fields.curTimer, fields.ClientID, address, fields.Local != 0);
}

QVector<CClientRecord> ParseClientList(const std::uint8_t* payload, std::size_t length, std::uint32_t managerAddress)
{
    // The containers are counted first, so that the list, kept until the next poll, takes one
    // block of its own size: a list grown by doubling and then trimmed leaves blocks of every
    // size behind in each polling thread's heap.
    int count = 0;
    std::size_t offset = 0;
    while (offset < length && count < kMaxClientRecords) {
        const long long used = ReadClientContainer(payload + offset, length - offset, nullptr);
        if (used < 0)
            break;
        ++count;
        offset += std::size_t(used);
    }
    QVector<CClientRecord> records;
    records.reserve(count);
    offset = 0;
    while (records.size() < count) {
        ClientFields fields;
        offset += std::size_t(ParseClientContainer(payload + offset, length - offset, fields));
        records.append(MakeClientRecord(fields, managerAddress));
    }
    return records;
}
