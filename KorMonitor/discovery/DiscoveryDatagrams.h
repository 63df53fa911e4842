#pragma once

// The bytes of the three discovery exchanges: the announcement a Manager sends on its
// own, the search datagram that asks Managers to call back, and the hello a Manager sends
// on that call. All numbers are big-endian.

#include "common/ManagerIdentity.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::size_t kAnnouncementSize = 24;
inline constexpr std::size_t kSearchDatagramSize = 2;
inline constexpr std::size_t kManagerHelloSize = 4;

struct Announcement {
    std::uint16_t port = 0;
    ManagerIdentity identity {};
};

/// "KOR\0", kind 2, the query port and the identity.
std::array<std::uint8_t, kAnnouncementSize> BuildAnnouncement(std::uint16_t port, const ManagerIdentity& identity);
/// The port and identity of a valid announcement, judged by its first 24 bytes (a longer
/// datagram counts as its first 24); nothing for anything else.
std::optional<Announcement> ParseAnnouncement(const std::uint8_t* data, std::size_t size);

/// The listener's reply port in network byte order.
std::array<std::uint8_t, kSearchDatagramSize> BuildSearchDatagram(std::uint16_t replyPort);
/// The reply port of a search datagram of exactly two bytes.
std::optional<std::uint16_t> ParseSearchDatagram(const std::uint8_t* data, std::size_t size);

/// The query port followed by the marker 0xEB 0xEC.
std::array<std::uint8_t, kManagerHelloSize> BuildManagerHello(std::uint16_t port);
/// The query port of a hello of exactly four bytes with the right marker.
std::optional<std::uint16_t> ParseManagerHello(const std::uint8_t* data, std::size_t size);

/// "_korman._tcp." followed directly by the local DNS domain name.
std::string DnsSearchName(const std::string& localDomain);
