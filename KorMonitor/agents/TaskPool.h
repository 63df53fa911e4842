#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// A few worker threads that run posted tasks, with an optional limit on the tasks that
/// may wait. Threads are started when work arrives, at most `maxThreads`, and joined by
/// the destructor, which first lets every posted task finish.
class TaskPool final {
public:
    /// `maxQueued` 0: no limit on waiting tasks.
    TaskPool(std::size_t maxThreads, std::size_t maxQueued);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// False when the queue is full or no thread could be started: the task is dropped
    /// (destroyed at once, on the calling thread).
    bool TryPost(std::function<void()> task);
    /// Waits until no task waits or runs.
    void WaitIdle();
    /// Drops the tasks that have not started yet.
    void DropQueued();
    std::size_t ThreadCount() const;

private:
    void Work();

    const std::size_t m_maxThreads;
    const std::size_t m_maxQueued;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_waitingThreads = 0;
    std::size_t m_running = 0;
    bool m_stopping = false;
};
