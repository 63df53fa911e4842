#include "KorMonitor/link/PayloadBuffer.h"

#include "KorMonitor/net/SocketLayer.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::size_t kFirstChunk = 1024 * 1024;
// A buffer grown for a large reply is given back rather than kept until the next poll:
// a few thousand clients fit in what is kept.
constexpr std::size_t kKeptCapacity = kFirstChunk;

} // namespace

PayloadBuffer::~PayloadBuffer()
{
    std::free(m_data);
}

void PayloadBuffer::Trim()
{
    if (m_capacity > kKeptCapacity) {
        std::free(m_data);
        m_data = nullptr;
        m_capacity = 0;
    }
    m_size = 0;
}

bool PayloadBuffer::Receive(NativeSocket socket, std::uint32_t length)
{
    Trim();
    while (m_size < length) {
        if (m_size == m_capacity) {
            const std::size_t capacity = std::min<std::size_t>(length, m_capacity == 0 ? kFirstChunk : m_capacity * 2);
            auto* grown = static_cast<std::uint8_t*>(std::realloc(m_data, capacity));
            if (!grown)
                return false;
            m_data = grown;
            m_capacity = capacity;
        }
        // Never more than announced: what a peer sends after the payload is not part of it.
        const std::size_t wanted = std::min<std::size_t>(m_capacity, length) - m_size;
        const long received = ReceiveSome(socket, m_data + m_size, wanted);
        if (received <= 0)
            return false;
        m_size += std::size_t(received);
    }
    return true;
}
