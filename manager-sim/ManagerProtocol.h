#pragma once

// The bytes a Manager exchanges with KorMonitor, from the Manager's side: the query request
// and the search datagram it reads, and what it sends: announcements, the hello that answers
// a search, and the query reply with one container per client. Kept apart from KorMonitor's
// own reading of these bytes, so that a fault on either side shows against the other.
// The query exchange is little-endian with UTF-16LE texts; the discovery datagrams carry
// their ports in network byte order.

#include "common/ManagerIdentity.h"
#include "manager-sim/SimClient.h"

#include <QByteArray>
#include <QVector>

#include <optional>

namespace ManagerProtocol {

/// "KOR" and a zero byte: the start of query requests, reply headers and announcements.
inline constexpr char kMagic[4] = {'K', 'O', 'R', '\0'};
inline constexpr int kRequestSize = 140;
inline constexpr int kReplyHeaderSize = 140;
/// The largest payload a reply header may announce.
inline constexpr quint32 kMaxPayloadLength = 0x4000000;
inline constexpr int kAnnouncementSize = 24;
inline constexpr int kHelloSize = 4;
/// The longest texts a container carries, in UTF-16 code units.
inline constexpr int kMaxHostIdUnits = 128;
inline constexpr int kMaxAppNameUnits = 40;

/// Whether a request starts with the magic (nothing else in it is looked at).
bool IsQueryRequest(const QByteArray& request);
/// The port a search datagram asks to be called back on: exactly two bytes, network byte order.
std::optional<quint16> SearchReplyPort(const char* data, qint64 size);

/// The magic, kind 2 and the query port (both big-endian), then the identity: 24 bytes.
QByteArray Announcement(quint16 tcpPort, const ManagerIdentity& identity);
/// The query port (big-endian), then the marker bytes 0xEB 0xEC.
QByteArray Hello(quint16 tcpPort);
/// The magic, the header length 140 at 4, the payload length at 16 and the identity at 20;
/// zero elsewhere.
QByteArray ReplyHeader(quint32 payloadLength, const ManagerIdentity& identity);
/// One container per client, numbered from 1 ("CliNum"), its fields in a fixed order.
QByteArray ClientPayload(const QVector<SimClient>& clients);
/// The reply header followed by the payload of `clients`.
QByteArray Reply(const ManagerIdentity& identity, const QVector<SimClient>& clients);

} // namespace ManagerProtocol
