#include "KorMonitor/link/AutoResetEvent.h"

#include <chrono>

void AutoResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_condition.notify_one();
}

bool AutoResetEvent::WaitFor(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A negative time-out counts as zero: the flag is just polled.
    const bool signalled = m_condition.wait_for(
        lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), [this] { return m_signalled; });
    m_signalled = false;
    return signalled;
}
