#pragma once

#include "KorMonitor/history/UsageSample.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QVector>

#include <mutex>

/// The samples handed to the usage recorder and not yet taken by its worker: filled by the
/// polling threads, emptied by the history file's thread, each under one lock. It says when
/// the worker is to be woken, and how soon.
class UsageSampleQueue final {
    Q_DISABLE_COPY_MOVE(UsageSampleQueue)

public:
    /// Samples waiting for the file beyond this are dropped (a file that stopped taking
    /// writes must not take the memory as well).
    static constexpr int kMaxPending = 50000;
    /// A sample of a Manager whose last sample came at least kSoonMs before waits up to
    /// kGatherMs, gathered with others, and they are written in one transaction: neither the
    /// file nor its thread is busy with each sample of Managers polled every few seconds. A
    /// sample of a Manager sampled sooner (or never before) has everything waiting written at
    /// once. Either way a sample is in the file before the next one of its Manager comes (a
    /// second to spare), so that a killed process loses at most the last sample of each Manager.
    static constexpr int kGatherMs = 1000;
    static constexpr int kSoonMs = 2 * kGatherMs;

    /// What the worker is to do after a sample was added. It is told once until it takes the
    /// samples: those arriving meanwhile go with the others.
    enum class Wake {
        None, ///< the worker was told already, or the sample was dropped
        Gather, ///< write what waits within kGatherMs
        Flush, ///< write what waits now
    };

    UsageSampleQueue();

    /// Adds a sample; safe to call from any thread.
    Wake Push(UsageSample sample);
    /// The samples waiting, in arrival order; the next sample wakes the worker again.
    QVector<UsageSample> Take();
    /// Samples dropped because too many were waiting.
    qint64 DroppedCount() const;

private:
    QElapsedTimer m_clock; // started at construction
    mutable std::mutex m_mutex; // guards the members below
    QVector<UsageSample> m_pending;
    QHash<QByteArray, qint64> m_lastSampleMs; // by the Manager's key, on m_clock
    bool m_gatherTold = false; // the worker writes the waiting samples within kGatherMs
    bool m_flushTold = false; // the worker writes them as soon as it can
    qint64 m_dropped = 0;
};
