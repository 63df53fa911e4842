#include "KorMonitor/discovery/DiscoveryDatagrams.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kMagic[4] = {0x4B, 0x4F, 0x52, 0x00};
constexpr std::uint8_t kAnnouncementKind[2] = {0x00, 0x02};
constexpr std::uint8_t kHelloMarker[2] = {0xEB, 0xEC};

std::uint16_t ReadBigEndian16(const std::uint8_t* bytes)
{
    // The bytes 0x1F 0x90 give 0x1F90, which is 8080.
    return std::uint16_t((bytes[0] << 8) | bytes[1]);
}

void WriteBigEndian16(std::uint8_t* bytes, std::uint16_t value)
{
    bytes[0] = std::uint8_t(value >> 8);
    bytes[1] = std::uint8_t(value);
}

} // namespace

std::array<std::uint8_t, kAnnouncementSize> BuildAnnouncement(std::uint16_t port, const ManagerIdentity& identity)
{
    // Magic at 0 to 3, kind at 4 and 5, port at 6 and 7, identity from 8 to 23. The identity must
    // therefore be 16 bytes long.
    std::array<std::uint8_t, kAnnouncementSize> bytes {};
    std::copy(std::begin(kMagic), std::end(kMagic), bytes.begin());
    std::copy(std::begin(kAnnouncementKind), std::end(kAnnouncementKind), bytes.begin() + 4);
    WriteBigEndian16(bytes.data() + 6, port);
    std::copy(identity.begin(), identity.end(), bytes.begin() + 8);
    return bytes;
}

std::optional<Announcement> ParseAnnouncement(const std::uint8_t* data, std::size_t size)
{
    // The size is tested before the comparisons, so a short datagram is never read past its end.
    if (!data || size < kAnnouncementSize || !std::equal(std::begin(kMagic), std::end(kMagic), data)
        || !std::equal(std::begin(kAnnouncementKind), std::end(kAnnouncementKind), data + 4))
        return std::nullopt;
    Announcement announcement;
    announcement.port = ReadBigEndian16(data + 6);
    std::copy(data + 8, data + kAnnouncementSize, announcement.identity.begin());
    return announcement;
}

std::array<std::uint8_t, kSearchDatagramSize> BuildSearchDatagram(std::uint16_t replyPort)
{
    std::array<std::uint8_t, kSearchDatagramSize> bytes {};
    WriteBigEndian16(bytes.data(), replyPort);
    return bytes;
}

std::optional<std::uint16_t> ParseSearchDatagram(const std::uint8_t* data, std::size_t size)
{
    if (!data || size != kSearchDatagramSize)
        return std::nullopt;
    return ReadBigEndian16(data);
}

std::array<std::uint8_t, kManagerHelloSize> BuildManagerHello(std::uint16_t port)
{
    std::array<std::uint8_t, kManagerHelloSize> bytes {};
    WriteBigEndian16(bytes.data(), port);
    std::copy(std::begin(kHelloMarker), std::end(kHelloMarker), bytes.begin() + 2);
    return bytes;
}

std::optional<std::uint16_t> ParseManagerHello(const std::uint8_t* data, std::size_t size)
{
    // Unlike an announcement, a hello with extra bytes is refused.
    if (!data || size != kManagerHelloSize || !std::equal(std::begin(kHelloMarker), std::end(kHelloMarker), data + 2))
        return std::nullopt;
    return ReadBigEndian16(data);
}

std::string DnsSearchName(const std::string& localDomain)
{
    // The prefix already ends in the dot: "example.com" gives "_korman._tcp.example.com".
    return "_korman._tcp." + localDomain;
}
