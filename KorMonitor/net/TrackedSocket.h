#pragma once

#include "KorMonitor/net/SocketTypes.h"

#include <atomic>

/// An owning socket handle that is entered in a process-wide registry for its whole
/// lifetime, so that ShutdownSockets() can end every live socket from another thread
/// and release whoever is blocked on it.
class TrackedSocket final {
public:
    explicit TrackedSocket(NativeSocket handle = kInvalidSocket);
    TrackedSocket(TrackedSocket&& other) noexcept;
    TrackedSocket& operator=(TrackedSocket&& other) noexcept;
    TrackedSocket(const TrackedSocket&) = delete;
    TrackedSocket& operator=(const TrackedSocket&) = delete;
    ~TrackedSocket();

    NativeSocket handle() const { return m_handle.load(); }
    bool isValid() const { return handle() != kInvalidSocket; }
    /// Closes the handle if valid; the object stays registered.
    void close();
    /// Closes the current handle and takes ownership of `handle`.
    void reset(NativeSocket handle);
    /// Gives up ownership without closing.
    NativeSocket release() { return m_handle.exchange(kInvalidSocket); }

private:
    friend void ShutdownSockets();
    // Written by the owner and by the shutdown sweep; each handle is given up exactly once,
    // by whoever exchanges it out first.
    std::atomic<NativeSocket> m_handle;
};

/// Ends every registered socket (see socket_platform::ShutdownForGood) and refuses new
/// connections for the rest of the run.
void ShutdownSockets();

/// False once ShutdownSockets() has run, until ReopenSockets().
bool SocketsOpen();

/// Allows sockets again after ShutdownSockets() (the socket library was started anew).
void ReopenSockets();
