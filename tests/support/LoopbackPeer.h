#pragma once

// Minimal loopback peers for socket tests, written straight against the system's
// sockets so that they do not depend on the code under test.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testpeer {

using Handle = std::intptr_t;

/// Starts the socket library where the system needs it (once per process).
void StartSockets();

/// A TCP listener on 127.0.0.1, or on every address, with the given backlog; port 0 on failure.
struct Listener {
    enum Scope { LoopbackOnly, EveryAddress };
    explicit Listener(int backlog = 16, Scope scope = LoopbackOnly);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    Handle handle = -1;
    std::uint16_t port = 0;

    /// Accepts one connection, waiting at most `timeoutMs`; -1 when none came.
    Handle Accept(int timeoutMs);
};

/// Makes a connected socket non-blocking as a listener with event notification leaves the sockets
/// it accepts on Windows: there through an event selection, which must be cancelled before the
/// socket can block again.
void MakeNonBlocking(Handle handle);

/// A connection started towards 127.0.0.1:port without waiting for it to complete.
Handle StartConnect(std::uint16_t port);

/// A UDP socket bound to 0.0.0.0 and an ephemeral port (or the given one).
struct UdpReceiver {
    explicit UdpReceiver(std::uint16_t port = 0);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    Handle handle = -1;
    std::uint16_t port = 0;

    /// One datagram and its IPv4 source address as text; false after `timeoutMs`.
    bool Receive(std::vector<std::uint8_t>& data, std::string& source, int timeoutMs);
};

bool SendBytes(Handle handle, const std::vector<std::uint8_t>& data);
/// Reads and discards `count` bytes, waiting at most `timeoutMs` for each part; false when
/// the connection ended or the time ran out first.
bool SkipBytes(Handle handle, std::size_t count, int timeoutMs);
void CloseHandle(Handle handle);

/// Open file descriptors of this process; -1 where the system cannot tell.
int CountOpenDescriptors();

} // namespace testpeer
