#include "manager-sim/ManagerProtocol.h"

#include "common/ManagerIdentityBytes.h"

#include <QString>
#include <QtEndian>

namespace {

using ManagerProtocol::kMagic;

constexpr quint16 kAnnouncementKind = 2;
constexpr char kHelloMarker[2] = {char(0xEB), char(0xEC)};
// In the reply header: the magic, the header length, and from here the payload length and the identity.
constexpr int kPayloadLengthAt = 16;

QByteArray LittleEndian32(quint32 value)
{
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray BigEndian16(quint16 value)
{
    char bytes[2];
    qToBigEndian<quint16>(value, bytes);
    return QByteArray(bytes, 2);
}

// UTF-16LE of the first `maxUnits` code units (all of them when negative), no terminator.
QByteArray Utf16(const QString& text, int maxUnits = -1)
{
    const QString cut = maxUnits < 0 ? text : text.left(maxUnits);
    QByteArray bytes;
    for (QChar unit : cut)
        bytes.append(char(unit.unicode() & 0xFF)).append(char(unit.unicode() >> 8));
    return bytes;
}

// A field: the marker 0x0000, the name's length, the name in UTF-16LE with its terminator,
// the value's length and the value.
void AppendField(QByteArray& out, const char* name, const QByteArray& value)
{
    // The name's length counts bytes and includes the terminator: "AppNum" is 6 units plus one, so
    // 14. With a four-byte value the whole field takes 2 + 4 + 14 + 4 + 4 = 28 bytes.
    QByteArray nameBytes = Utf16(QString::fromLatin1(name));
    nameBytes.append(2, '\0');
    out.append(2, '\0');
    out += LittleEndian32(quint32(nameBytes.size()));
    out += nameBytes;
    out += LittleEndian32(quint32(value.size()));
    out += value;
}

void AppendContainer(QByteArray& out, int number, const SimClient& client)
{
    // 0xFFFF opens a container, where a field opens with 0x0000, so a reader can tell the next
    // client from another field.
    out.append(2, char(0xFF));
    AppendField(out, "CliNum", LittleEndian32(quint32(number)));
    AppendField(out, "AppNum", LittleEndian32(1));
    AppendField(out, "KeyID", LittleEndian32(quint32(client.keyId)));
    AppendField(out, "curTimer", LittleEndian32(quint32(client.timeout)));
    AppendField(out, "Local", LittleEndian32(client.isLocal ? 1 : 0));
    // Unlike the numbers above, the address goes out high byte first: 0xC0A80001 becomes C0 A8 00
    // 01, which is 192.168.0.1.
    char address[4];
    qToBigEndian<quint32>(client.address, address);
    AppendField(out, "HostIp", QByteArray(address, 4));
    AppendField(out, "HostID", Utf16(client.hostId, ManagerProtocol::kMaxHostIdUnits));
    // A name that does not fill its 80 bytes carries its terminator.
    QByteArray application = Utf16(client.application, ManagerProtocol::kMaxAppNameUnits);
    // A name of 39 units takes 78 bytes and gets its terminator, making 80; one of 40 units
    // already fills the 80 bytes and gets none, so the value stays within 80 bytes.
    if (application.size() < 2 * ManagerProtocol::kMaxAppNameUnits)
        application.append(2, '\0');
    AppendField(out, "AppName", application);
    AppendField(out, "ClientID", Utf16(client.userId));
}

} // namespace

bool ManagerProtocol::IsQueryRequest(const QByteArray& request)
{
    // The length is given explicitly because the magic's last byte is zero and belongs to the
    // comparison.
    return request.startsWith(QByteArray(kMagic, sizeof kMagic));
}

std::optional<quint16> ManagerProtocol::SearchReplyPort(const char* data, qint64 size)
{
    if (size != 2)
        return std::nullopt;
    // The bytes 0x1F 0x90 give port 8080. Port 0 is returned like any other, so the caller has to
    // rule it out.
    return qFromBigEndian<quint16>(data);
}

QByteArray ManagerProtocol::Announcement(quint16 tcpPort, const ManagerIdentity& identity)
{
    return QByteArray(kMagic, sizeof kMagic) + BigEndian16(kAnnouncementKind) + BigEndian16(tcpPort)
        + IdentityToBytes(identity);
}

QByteArray ManagerProtocol::Hello(quint16 tcpPort)
{
    return BigEndian16(tcpPort) + QByteArray(kHelloMarker, sizeof kHelloMarker);
}

QByteArray ManagerProtocol::ReplyHeader(quint32 payloadLength, const ManagerIdentity& identity)
{
    QByteArray header = QByteArray(kMagic, sizeof kMagic) + LittleEndian32(quint32(kReplyHeaderSize));
    header.append(kPayloadLengthAt - header.size(), '\0');
    header += LittleEndian32(payloadLength) + IdentityToBytes(identity);
    header.append(kReplyHeaderSize - header.size(), '\0');
    return header;
}

QByteArray ManagerProtocol::ClientPayload(const QVector<SimClient>& clients)
{
    QByteArray payload;
    int number = 0;
    for (const SimClient& client : clients)
        AppendContainer(payload, ++number, client);
    return payload;
}

QByteArray ManagerProtocol::Reply(const ManagerIdentity& identity, const QVector<SimClient>& clients)
{
    const QByteArray payload = ClientPayload(clients);
    return ReplyHeader(quint32(payload.size()), identity) + payload;
}
