#include "KorMonitor/usage/UsageSampleQueue.h"

UsageSampleQueue::UsageSampleQueue()
{
    m_clock.start();
}

UsageSampleQueue::Wake UsageSampleQueue::Push(UsageSample sample)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending.size() >= kMaxPending) {
        ++m_dropped;
        return Wake::None;
    }
    const qint64 now = m_clock.elapsed();
    const QByteArray key = sample.manager.Key();
    const auto last = m_lastSampleMs.constFind(key);
    const bool soon = last == m_lastSampleMs.constEnd() || now - *last < kSoonMs;
    m_lastSampleMs.insert(key, now);
    m_pending.append(std::move(sample));
    if (soon && !m_flushTold) {
        m_flushTold = true;
        return Wake::Flush;
    }
    if (!m_gatherTold && !m_flushTold) {
        m_gatherTold = true;
        return Wake::Gather;
    }
    return Wake::None;
}

QVector<UsageSample> UsageSampleQueue::Take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QVector<UsageSample> taken;
    taken.swap(m_pending);
    m_gatherTold = false;
    m_flushTold = false;
    return taken;
}

qint64 UsageSampleQueue::DroppedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}
