#include "KorMonitor/agents/TaskPool.h"

#include <system_error>
#include <utility>

TaskPool::TaskPool(std::size_t maxThreads, std::size_t maxQueued)
    : m_maxThreads(maxThreads == 0 ? 1 : maxThreads)
    , m_maxQueued(maxQueued)
{
}

TaskPool::~TaskPool()
{
    WaitIdle();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

bool TaskPool::TryPost(std::function<void()> task)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopping || (m_maxQueued != 0 && m_queue.size() >= m_maxQueued)) {
        lock.unlock();
        task = nullptr; // whatever it owns is released outside the lock
        return false;
    }
    // A new thread only when no idle one will take the task.
    if (m_waitingThreads <= m_queue.size() && m_threads.size() < m_maxThreads) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // Out of threads: the running ones take the task, if there are any.
            if (m_threads.empty()) {
                lock.unlock();
                task = nullptr;
                return false;
            }
        }
    }
    m_queue.push_back(std::move(task));
    lock.unlock();
    m_wake.notify_one();
    return true;
}

void TaskPool::WaitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
}

void TaskPool::DropQueued()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_queue);
    }
    m_idle.notify_all();
}

std::size_t TaskPool::ThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

void TaskPool::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_waitingThreads;
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_waitingThreads;
        if (m_queue.empty())
            return; // stopping
        std::function<void()> task = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task that fails (out of memory) ends alone; the pool goes on.
        }
        task = nullptr; // released before the pool counts the task as done
        lock.lock();
        --m_running;
        if (m_queue.empty() && m_running == 0)
            m_idle.notify_all();
    }
}
