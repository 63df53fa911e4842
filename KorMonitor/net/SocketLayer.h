#pragma once

#include "KorMonitor/net/SocketTypes.h"
#include "KorMonitor/net/TrackedSocket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Starts the system's socket library for the process: 0, or the system's error code.
/// Sockets closed for good by ShutdownSockets() may be made again after it.
std::uint32_t StartSocketLibrary();
/// Ends the use of the socket library; call after ShutdownSockets().
void EndSocketLibrary();
/// The calling thread's last socket error code.
std::uint32_t LastSocketError();

/// A TCP connection to `address` made within `timeoutMs`: connected and blocking, or invalid.
TrackedSocket ConnectWithTimeout(const SocketAddressV4& address, int timeoutMs);

/// The machine's IPv4 transport addresses in the system's order (loopback not included).
std::vector<LocalAddressRecord> ListLocalAddresses();

/// True for 127.0.0.1 and for any address of this machine's interfaces (network order).
bool IsLocalAddress(std::uint32_t addressNetworkOrder);

/// "a.b.c.d" of an address in network byte order.
std::wstring FormatIPv4(std::uint32_t addressNetworkOrder);

/// Sends `payload` to 255.255.255.255:`port` once from each local address.
/// 0 when every address sent it whole, else the error code of a failed step.
std::uint32_t BroadcastDatagram(const std::vector<std::uint8_t>& payload, std::uint16_t port);

/// Cancels any event selection on the socket and sets its non-blocking mode.
bool SetBlocking(NativeSocket socket, bool nonBlocking);

/// Polls one socket for `events` (SocketEvent bits); the events that occurred, or nothing
/// on failure or time-out.
std::optional<unsigned> WaitForEvents(NativeSocket socket, unsigned events, int timeoutMs);

/// Send and receive time-outs of a blocking socket, in milliseconds.
bool SetSendTimeout(NativeSocket socket, int timeoutMs);
bool SetReceiveTimeout(NativeSocket socket, int timeoutMs);

/// One send or receive call: the byte count, 0 when the peer closed, negative on failure.
long SendSome(NativeSocket socket, const void* data, std::size_t length);
long ReceiveSome(NativeSocket socket, void* buffer, std::size_t length);

/// The IPv4 stream addresses of a host name (UTF-8) from the system's name resolution,
/// in the order returned, with `port` as the service; empty when it does not resolve.
std::vector<SocketAddressV4> ResolveIPv4(const std::string& hostUtf8, std::uint16_t port);

/// The IPv4 address (host order) and port of a connected socket's peer; an IPv4-mapped
/// IPv6 peer gives its IPv4 address. Nothing when the peer or its family is unknown.
struct PeerAddressV4 {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};
std::optional<PeerAddressV4> GetPeerAddressV4(NativeSocket socket);

/// Sends all bytes; false when a send returns 0 or less.
bool SendAll(NativeSocket socket, const void* data, std::size_t length);
/// Receives exactly `length` bytes; false when the connection ends, fails or times out first.
bool ReceiveExactly(NativeSocket socket, void* buffer, std::size_t length);
