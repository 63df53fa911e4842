#include "KorMonitor/net/TrackedSocket.h"

#include "KorMonitor/net/SocketPlatform.h"

#include <mutex>
#include <unordered_set>
#include <vector>

namespace {

struct SocketRegistry {
    std::mutex mutex;
    std::unordered_set<TrackedSocket*> sockets;
    // Handles ended by ShutdownSockets but left open; closed when sockets are allowed again.
    std::vector<NativeSocket> ended;
    std::atomic<bool> open {true};
};

// Never destroyed: sockets may still be released while static objects are torn down.
SocketRegistry& Registry()
{
    static SocketRegistry* registry = new SocketRegistry;
    return *registry;
}

void Enter(TrackedSocket* socket)
{
    SocketRegistry& registry = Registry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.sockets.insert(socket);
    }
    // A handle that arrives after (or while) the sweep ran would otherwise stay open.
    if (!registry.open.load())
        socket->close();
}

} // namespace

TrackedSocket::TrackedSocket(NativeSocket handle)
    : m_handle(handle)
{
    Enter(this);
}

TrackedSocket::TrackedSocket(TrackedSocket&& other) noexcept
    : m_handle(other.release())
{
    Enter(this);
}

TrackedSocket& TrackedSocket::operator=(TrackedSocket&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

void TrackedSocket::reset(NativeSocket handle)
{
    close();
    m_handle.store(handle);
    // ShutdownSockets may have swept this object already: do not revive it.
    if (!SocketsOpen())
        close();
}

TrackedSocket::~TrackedSocket()
{
    close();
    SocketRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.sockets.erase(this);
}

void TrackedSocket::close()
{
    const NativeSocket handle = m_handle.exchange(kInvalidSocket);
    if (handle != kInvalidSocket)
        socket_platform::Close(handle);
}

void ShutdownSockets()
{
    SocketRegistry& registry = Registry();
    registry.open.store(false);
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (TrackedSocket* socket : registry.sockets) {
        const NativeSocket handle = socket->m_handle.exchange(kInvalidSocket);
        if (handle != kInvalidSocket && !socket_platform::ShutdownForGood(handle))
            registry.ended.push_back(handle);
    }
}

bool SocketsOpen()
{
    return Registry().open.load();
}

void ReopenSockets()
{
    SocketRegistry& registry = Registry();
    {
        // The socket library is started anew only once every earlier user has ended.
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (NativeSocket handle : registry.ended)
            socket_platform::Close(handle);
        registry.ended.clear();
    }
    registry.open.store(true);
}
