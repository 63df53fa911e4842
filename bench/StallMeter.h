#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

/// The GUI thread's longest stall: the longest time a timer on it was late beyond its tick,
/// what the user sees as a frozen window. 0 when every tick came on time.
class StallMeter {
public:
    static constexpr int kTickMs = 5;

    StallMeter()
    {
        // A precise timer keeps to its tick, so that a late one is the thread's doing, not Qt's.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longestNs = std::max(m_longestNs, now - m_last - kTickMs * qint64(1000000));
            m_last = now;
        });
    }

    void Start()
    {
        m_clock.start();
        m_last = 0;
        m_longestNs = 0;
        m_timer.start();
    }

    double LongestMs() const { return double(m_longestNs) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestNs = 0;
};
