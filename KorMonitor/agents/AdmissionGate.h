#pragma once

#include "KorMonitor/agents/TaskPool.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

/// Bounds the work that finds from other machines can cause: admission tasks run in a pool
/// of a few threads with a short queue, at most one per find, and at most a given number per
/// source. A find that is turned away is not remembered: the next search cycle offers it
/// again.
class AdmissionGate final {
public:
    /// `maxQueued` 0: no limit on waiting tasks.
    AdmissionGate(std::size_t maxThreads, std::size_t maxQueued);
    ~AdmissionGate();
    AdmissionGate(const AdmissionGate&) = delete;
    AdmissionGate& operator=(const AdmissionGate&) = delete;

    /// Runs `task` in the pool unless the same find (`source`, and `within`: what tells it
    /// from the source's other finds) is under way, `source` has `perSource` finds under way,
    /// or the pool has no room. A task turned away
    /// is destroyed before this returns, on the calling thread (closing what it owns); false
    /// then. The slot is released when the task ends, however it ends.
    bool TryAdmit(const QString& source, int perSource, const QString& within, std::function<void()> task);

    /// Admitted tasks that have started to run so far.
    int Started() const { return m_started.load(); }
    /// Finds turned away so far: under way already, their source's limit reached, or no room.
    int TurnedAway() const { return m_turnedAway.load(); }
    /// Finds of `source` under way (waiting or running).
    int UnderWay(const QString& source) const;
    /// Waits until no admitted task waits or runs.
    void WaitIdle();
    /// Drops the admitted tasks that have not started yet, releasing their slots.
    void DropQueued();
    std::size_t ThreadCount() const;

private:
    /// A find's place in the counts, given back when the task that holds it is destroyed.
    class Slot;
    void Release(const QString& source, const QString& key);

    mutable std::mutex m_mutex;
    QSet<QString> m_underWay; // finds with a task waiting or running
    QHash<QString, int> m_perSource; // finds under way per source
    std::atomic<int> m_started {0};
    std::atomic<int> m_turnedAway {0};
    // Declared last: destroyed (and joined) first, while the counts its tasks release exist.
    TaskPool m_pool;
};
