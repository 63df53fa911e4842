#include "tests/support/ScriptedManager.h"

#include <algorithm>

ScriptedManager::Bytes ScriptedManager::Header(std::uint32_t payloadLength, const std::uint8_t (&identity)[16])
{
    Bytes header(140, 0);
    header[0] = 'K';
    header[1] = 'O';
    header[2] = 'R';
    header[4] = 140;
    for (int i = 0; i < 4; ++i)
        header[std::size_t(16 + i)] = std::uint8_t(payloadLength >> (8 * i));
    std::copy(std::begin(identity), std::end(identity), header.begin() + 20);
    return header;
}

ScriptedManager::ScriptedManager(std::vector<Bytes> replies)
    : m_replies(std::move(replies))
    , m_thread([this] { Serve(); })
{
}

ScriptedManager::~ScriptedManager()
{
    m_stop = true;
    m_thread.join();
}

void ScriptedManager::Serve()
{
    while (!m_stop.load()) {
        const testpeer::Handle connection = m_listener.Accept(100);
        if (connection == -1)
            continue;
        const int index = std::min(m_served.load(), int(m_replies.size()) - 1);
        if (testpeer::SkipBytes(connection, 140, 5000) && index >= 0 && !m_replies[std::size_t(index)].empty())
            testpeer::SendBytes(connection, m_replies[std::size_t(index)]);
        ++m_served;
        testpeer::CloseHandle(connection);
    }
}
