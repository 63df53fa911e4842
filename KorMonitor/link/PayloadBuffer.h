#pragma once

#include "KorMonitor/net/SocketTypes.h"

#include <cstddef>
#include <cstdint>

/// The payload of a reply. It grows with what actually arrives (not with what the header
/// announces), is never zero-filled, and is reused from one query to the next, so that
/// polling does not map fresh memory for every reply.
class PayloadBuffer final {
public:
    PayloadBuffer() = default;
    PayloadBuffer(const PayloadBuffer&) = delete;
    PayloadBuffer& operator=(const PayloadBuffer&) = delete;
    ~PayloadBuffer();

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

    /// Receives exactly `length` bytes from a blocking socket; false when the connection
    /// ends, fails or times out first, or memory runs out.
    bool Receive(NativeSocket socket, std::uint32_t length);
    /// Forgets the payload, and gives back the memory of one larger than a typical reply.
    void Trim();

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
