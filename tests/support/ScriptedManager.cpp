/*
 * Builds reply messages byte by byte and serves them over TCP from a thread of its own. Reply puts
 * a header before the key containers, and that header counts the containers only. The thread takes
 * one connection at a time until the atomic stop flag is set; the count of served connections also
 * picks the next reply.
 */
#include "tests/support/ScriptedManager.h"

#include <algorithm>

ScriptedManager::Bytes ScriptedManager::Header(std::uint32_t payloadLength, const std::uint8_t (&identity)[16])
{
    Bytes header(140, 0);
    header[0] = 'K';
    header[1] = 'O';
    header[2] = 'R';
    header[4] = 140;
    // Lowest byte first: a payload of 300 bytes gives 44, 1, 0, 0 at offsets 16 to 19.
    for (int i = 0; i < 4; ++i)
        header[std::size_t(16 + i)] = std::uint8_t(payloadLength >> (8 * i));
    std::copy(std::begin(identity), std::end(identity), header.begin() + 20);
    return header;
}

ScriptedManager::Bytes ScriptedManager::KeyContainers(int count)
{
    const char16_t name[] = u"KeyID";
    Bytes bytes;
    for (int key = 1; key <= count; ++key) {
        // The 12 equals the size of the name below: six UTF-16 units with the terminator. A
        // container takes 8 + 12 + 8 = 28 bytes.
        bytes.insert(bytes.end(), {0xFF, 0xFF, 0x00, 0x00, 12, 0, 0, 0});
        for (char16_t unit : name) // with its terminator
            bytes.insert(bytes.end(), {std::uint8_t(unit), std::uint8_t(unit >> 8)});
        bytes.insert(bytes.end(), {4, 0, 0, 0, std::uint8_t(key), std::uint8_t(key >> 8), 0, 0});
    }
    return bytes;
}

ScriptedManager::Bytes ScriptedManager::Reply(int count, const Bytes& trailing, const std::uint8_t (&identity)[16])
{
    const Bytes payload = KeyContainers(count);
    Bytes reply = Header(std::uint32_t(payload.size()), identity);
    reply.insert(reply.end(), payload.begin(), payload.end());
    reply.insert(reply.end(), trailing.begin(), trailing.end());
    return reply;
}

ScriptedManager::ScriptedManager(std::vector<Bytes> replies)
    : m_replies(std::move(replies))
    , m_thread([this] { Serve(); })
{
}

ScriptedManager::~ScriptedManager()
{
    m_stop = true;
    // Waits for the connection in hand or the current Accept; the members Serve uses must outlive
    // the thread.
    m_thread.join();
}

void ScriptedManager::Serve()
{
    while (!m_stop.load()) {
        const testpeer::Handle connection = m_listener.Accept(100);
        if (connection == -1)
            continue;
        // With three replies, the fifth connection (count 4) gets index 2, the last; an empty
        // script gives -1 and sends nothing.
        const int index = std::min(m_served.load(), int(m_replies.size()) - 1);
        if (testpeer::SkipBytes(connection, 140, 5000) && index >= 0 && !m_replies[std::size_t(index)].empty())
            testpeer::SendBytes(connection, m_replies[std::size_t(index)]);
        ++m_served;
        testpeer::CloseHandle(connection);
    }
}
