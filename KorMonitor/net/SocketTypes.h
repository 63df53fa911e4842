#pragma once

#include <array>
#include <cstdint>

/// A native socket handle: a Winsock SOCKET or a POSIX descriptor. Both fit in a
/// pointer-sized integer, and both systems' invalid values are all ones.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kInvalidSocket = -1;

inline constexpr std::uint16_t kAddressFamilyIPv4 = 2;

/// Events of WaitForEvents(), independent of the system's poll constants.
enum SocketEvent : unsigned {
    kSocketReadable = 1u << 0,
    kSocketWritable = 1u << 1,
    kSocketError = 1u << 2,
    kSocketHangUp = 1u << 3,
};

/// An IPv4 socket address laid out as the system's own (family, port and address in
/// network byte order, eight zero bytes), so it can be handed to the system as it is.
struct SocketAddressV4 {
    std::uint16_t family = kAddressFamilyIPv4;
    std::uint16_t portNetworkOrder = 0;
    std::uint32_t addressNetworkOrder = 0;
    std::array<std::uint8_t, 8> zero {};

    bool IsZero() const { return portNetworkOrder == 0 && addressNetworkOrder == 0; }
    std::uint32_t AddressHostOrder() const;
    std::uint16_t PortHostOrder() const;
};
static_assert(sizeof(SocketAddressV4) == 16, "must match the system's IPv4 socket address");

/// Address and port in host byte order.
SocketAddressV4 MakeSocketAddress(std::uint32_t addressHostOrder, std::uint16_t portHostOrder);

/// One local transport address in a zero-filled 128-byte storage record.
struct LocalAddressRecord {
    std::array<std::uint8_t, 128> storage {};
    int length = 0;

    bool IsIPv4() const;
    /// The IPv4 address in network byte order; 0 when the record is not IPv4.
    std::uint32_t IPv4NetworkOrder() const;
};

/// Byte-order helpers that need no system header.
std::uint32_t HostToNetwork32(std::uint32_t value);
std::uint16_t HostToNetwork16(std::uint16_t value);
inline std::uint32_t NetworkToHost32(std::uint32_t value)
{
    return HostToNetwork32(value);
}
inline std::uint16_t NetworkToHost16(std::uint16_t value)
{
    return HostToNetwork16(value);
}
