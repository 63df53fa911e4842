#include "korquery/LookupDeadline.h"

#include "KorMonitor/discovery/CNameInfoGetter.h"

#include <chrono>

LookupDeadline::LookupDeadline(int milliseconds)
{
    m_watch = std::thread([this, milliseconds] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_ending; }))
            return;
        m_passed = true;
        CNameInfoGetter::instance()->BeginRefusing();
    });
}

LookupDeadline::~LookupDeadline()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_watch.join();
    // Read without the lock, since join() has ended the only thread that writes it.
    if (m_passed)
        CNameInfoGetter::instance()->EndRefusing();
}
