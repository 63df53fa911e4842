#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

/// A limit on the name look-ups made while it exists: when `milliseconds` have passed,
/// every look-up still waiting is released and later ones are answered at once with
/// nothing, until it goes. A silent resolver then cannot keep korquery past its time-out.
class LookupDeadline final {
public:
    explicit LookupDeadline(int milliseconds);
    ~LookupDeadline();
    LookupDeadline(const LookupDeadline&) = delete;
    LookupDeadline& operator=(const LookupDeadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_ending = false;
    bool m_passed = false;
    std::thread m_watch;
};
