#pragma once

// A Manager on 127.0.0.1 that answers each query with the next reply of a script, byte
// for byte, on a thread of its own; for replies the stand-in cannot be asked to give.

#include "tests/support/LoopbackPeer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ScriptedManager {
public:
    using Bytes = std::vector<std::uint8_t>;

    /// A reply that is no reply: the connection is closed after the request.
    static Bytes Silence() { return {}; }
    /// A reply header (magic, header length, payload length, identity) for `payloadLength`.
    static Bytes Header(std::uint32_t payloadLength, const std::uint8_t (&identity)[16]);
    /// Client containers holding only a key, keys 1 to `count`.
    static Bytes KeyContainers(int count);
    /// A reply with `count` key-only clients, then `trailing` bytes that the header does not announce.
    static Bytes Reply(int count, const Bytes& trailing, const std::uint8_t (&identity)[16]);

    /// Serves the replies in order; when they run out, the last one again.
    explicit ScriptedManager(std::vector<Bytes> replies);
    ~ScriptedManager();
    ScriptedManager(const ScriptedManager&) = delete;
    ScriptedManager& operator=(const ScriptedManager&) = delete;

    std::uint16_t Port() const { return m_listener.port; }
    /// Connections answered so far.
    int Served() const { return m_served.load(); }

private:
    void Serve();

    testpeer::Listener m_listener;
    std::vector<Bytes> m_replies;
    std::atomic<int> m_served {0};
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};
