/*
 * Condenses the runs of one stretch of time into totals, peaks and user pairs, and converts the
 * peaks to bytes and back. AddList sums the clients per application and leaves the updating to
 * AddRun. Neither counts samples, so a caller taking in a new run also calls AddSamples.
 */
#include "KorMonitor/history/DaySummary.h"

#include "KorMonitor/history/VarInt.h"

DaySummary::DaySummary(qint64 startMs, qint64 endMs)
    : m_start(startMs)
    , m_end(endMs)
{
}

void DaySummary::AddSamples(qint64 runStartMs, qint64 samples)
{
    m_samples += samples;
    // The field starts at the largest value, so the first run sets it; the minimum also lets runs
    // arrive out of time order.
    m_firstTime = std::min(m_firstTime, runStartMs);
}

bool DaySummary::AddList(qint64 runStartMs, const ClientList& list)
{
    std::map<qint64, int> clients;
    for (const auto& [key, count] : list.Entries())
        clients[key.first] += count;
    return AddRun(runStartMs, clients, list);
}

bool DaySummary::AddRun(qint64 runStartMs, const std::map<qint64, int>& applicationClients, const ClientList& users)
{
    bool changed = false;
    for (const auto& entry : users.Entries()) {
        if (m_users.Entries().count(entry.first) == 0) {
            m_users.Add(entry.first.first, entry.first.second);
            changed = true;
        }
    }
    for (const auto& [application, count] : applicationClients) {
        // A replay's totals can fall to zero and stay in its map. Without this skip, such an
        // application would get an empty peak at time 0.
        if (count <= 0)
            continue;
        Peak& peak = m_peaks[application];
        // On a tie the earlier run wins, so the order of calls does not matter: 7 clients at 200,
        // then 7 at 100, leaves the time at 100.
        if (count > peak.clients || (count == peak.clients && runStartMs < peak.time)) {
            peak.clients = count;
            peak.time = runStartMs;
            changed = true;
        }
    }
    return changed;
}

// Each application as: the step from the application before, the peak, the peak's time
// from the stretch's start.
QByteArray DaySummary::EncodePeaks() const
{
    QByteArray bytes;
    qint64 application = 0;
    for (const auto& [number, peak] : m_peaks) {
        varint::Put(&bytes, quint64(number - application));
        varint::Put(&bytes, quint64(peak.clients));
        // The run must not begin before the stretch, or the unsigned offset wraps to a huge
        // number.
        varint::Put(&bytes, quint64(peak.time - m_start));
        application = number;
    }
    return bytes;
}

bool DaySummary::Decode(qint64 startMs, qint64 endMs, qint64 firstTimeMs, qint64 samples, const QByteArray& peaks,
    const QByteArray& users, DaySummary* summary)
{
    *summary = DaySummary(startMs, endMs);
    summary->m_firstTime = firstTimeMs;
    summary->m_samples = samples;
    if (!ClientList::Decode(users, &summary->m_users))
        return false;
    qint64 application = 0;
    int at = 0;
    while (at < peaks.size()) {
        quint64 step = 0, clients = 0, offset = 0;
        // The end is exclusive: a stretch of 86400000 ms takes offsets up to 86399999. A failure
        // here leaves the summary partly filled.
        if (!varint::Take(peaks, &at, &step) || !varint::Take(peaks, &at, &clients)
            || !varint::Take(peaks, &at, &offset) || clients >= 0x7FFFFFFF || offset >= quint64(endMs - startMs))
            return false;
        application += qint64(step);
        summary->m_peaks[application] = Peak {int(clients), startMs + qint64(offset)};
    }
    return true;
}
