#pragma once

// The query exchange with a Manager: a 140-byte request, a 140-byte reply header and a
// payload of client containers. Integers are little-endian, texts UTF-16LE.

#include "KorMonitor/records/CClientRecord.h"
#include "common/ManagerIdentity.h"

#include <QString>
#include <QVector>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

inline constexpr std::size_t kQueryRequestSize = 140;
inline constexpr std::size_t kReplyHeaderSize = 140;
inline constexpr std::uint32_t kMaxPayloadLength = 0x4000000;
inline constexpr std::size_t kAppNameBytes = 80;
/// The most clients kept from one reply. A payload may hold 33 million bare containers,
/// which would take gigabytes as records; no Manager serves anywhere near this many.
inline constexpr int kMaxClientRecords = 100000;

/// Magic "KOR\0", length 140, 0x00010200, then fresh pseudo-random filler.
std::array<std::uint8_t, kQueryRequestSize> BuildQueryRequest();

struct ReplyHeader {
    std::uint32_t payloadLength = 0;
    ManagerIdentity identity {};
};

/// The header of a reply, when exactly 140 bytes were read, the magic matches and the
/// payload length is within the limit.
std::optional<ReplyHeader> CheckReplyHeader(const std::uint8_t* header, std::size_t received);

/// What one client container holds.
struct ClientFields {
    std::int32_t CliNum = 0;
    std::int32_t AppNum = 0;
    std::int32_t KeyID = 0;
    std::int32_t curTimer = 0;
    QString HostID;
    std::uint32_t Local = 0;
    std::array<std::uint8_t, kAppNameBytes> AppName {};
    std::uint32_t HostIp = 0; // network byte order
    QString ClientID;
};

/// Parses the container at `bytes` (at most `available` bytes are read) into `fields`.
/// Returns the bytes it occupies (2 or more), or -1 when no valid container is there.
long long ParseClientContainer(const std::uint8_t* bytes, std::size_t available, ClientFields& fields);

/// A client record from the fields of a container and the Manager's address (host order).
/// A client with an address has its host name looked up in the background.
CClientRecord MakeClientRecord(const ClientFields& fields, std::uint32_t managerAddress);

/// The clients of a payload, in payload order, up to the first invalid container and at
/// most `kMaxClientRecords`.
QVector<CClientRecord> ParseClientList(const std::uint8_t* payload, std::size_t length, std::uint32_t managerAddress);
