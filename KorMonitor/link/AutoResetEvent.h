#pragma once

#include <condition_variable>
#include <mutex>

/// An event that wakes one wait and then resets itself; initially not signalled.
class AutoResetEvent final {
public:
    void Set();
    /// Waits at most `timeoutMs`; true when the event was signalled (and is now reset).
    bool WaitFor(int timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
};
