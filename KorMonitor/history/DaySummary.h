#pragma once

#include "KorMonitor/history/ClientList.h"

#include <QByteArray>

#include <limits>
#include <map>

/// What a history file keeps of one Manager's runs within a stretch of time (the writer's
/// local day), so that a report by day or month need not replay the runs: the number of
/// samples, the first one's time, each application's peak and the first time it was
/// reached, and each (application, user) pair seen. Every run is counted in the stretch that
/// holds its first time.
class DaySummary final {
public:
    struct Peak {
        int clients = 0;
        qint64 time = 0;
    };

    DaySummary() = default;
    DaySummary(qint64 startMs, qint64 endMs);

    qint64 Start() const { return m_start; }
    qint64 End() const { return m_end; }
    bool Holds(qint64 timeMs) const { return timeMs >= m_start && timeMs < m_end; }
    qint64 FirstTime() const { return m_firstTime; }
    qint64 Samples() const { return m_samples; }
    const std::map<qint64, Peak>& Peaks() const { return m_peaks; }
    /// Each (application, user) pair seen, with one client.
    const ClientList& Users() const { return m_users; }

    /// `samples` more samples of a run that began at `runStartMs`.
    void AddSamples(qint64 runStartMs, qint64 samples);
    /// The client list of a run that began at `runStartMs`; false when neither a peak nor
    /// the users changed.
    bool AddList(qint64 runStartMs, const ClientList& list);
    /// The same, told as the run's clients per application and the (application, user)
    /// pairs of its list that may be new to the summary.
    bool AddRun(qint64 runStartMs, const std::map<qint64, int>& applicationClients, const ClientList& users);

    QByteArray EncodePeaks() const;
    QByteArray EncodeUsers() const { return m_users.Encode(); }
    /// The summary as stored; false when the bytes are damaged.
    static bool Decode(qint64 startMs, qint64 endMs, qint64 firstTimeMs, qint64 samples, const QByteArray& peaks,
        const QByteArray& users, DaySummary* summary);

private:
    qint64 m_start = 0;
    qint64 m_end = 0;
    qint64 m_firstTime = std::numeric_limits<qint64>::max();
    qint64 m_samples = 0;
    std::map<qint64, Peak> m_peaks;
    ClientList m_users;
};
