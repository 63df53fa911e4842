#pragma once

#include "KorMonitor/records/CClientRecord.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/history/ReportRow.h"
#include "KorMonitor/history/UsageSample.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>

#include <mutex>

// The report travels in signals (and is watched by signal spies in tests).
Q_DECLARE_METATYPE(ReportRow)
Q_DECLARE_METATYPE(HistoryManager)

class CAgentManager;
class UsageRecorderWorker;

/// KorMonitor's side of the licence usage history: the history file is owned by a worker
/// thread of its own, which writes the samples of the Managers' client lists, answers the
/// history window's report queries and removes samples older than the kept period. Nothing
/// here waits on the file: samples and queries are handed over, results come back as
/// signals on the thread that owns the recorder. The destructor writes what is still
/// waiting and joins the thread.
class UsageRecorder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageRecorder)

public:
    /// Samples waiting for the file beyond this are dropped (a file that stopped taking
    /// writes must not take the memory as well).
    static constexpr int kMaxPending = 50000;
    /// A sample of a Manager whose last sample came at least kSoonMs before waits up to this
    /// long, gathered with others, and they are written in one transaction: neither the file
    /// nor its thread is busy with each sample of Managers polled every few seconds. A sample
    /// of a Manager sampled sooner (or never before) has everything waiting written at once.
    /// Either way a sample is in the file before the next one of its Manager comes (a second
    /// to spare), so that a killed process loses at most the last sample of each Manager.
    static constexpr int kGatherMs = 1000;
    static constexpr int kSoonMs = 2 * kGatherMs;
    /// How often samples older than the kept period are removed while the program runs.
    static constexpr int kPruneIntervalMs = 60 * 60 * 1000;
    /// The longest a written sample waits before SamplesWritten tells of it.
    static constexpr int kWrittenReportMs = 250;

    explicit UsageRecorder(const QString& path, QObject* parent = nullptr);
    ~UsageRecorder() override;

    /// Opens (or creates) the file on the worker thread and starts taking samples.
    void Start();
    QString Path() const { return m_path; }

    /// The sample of one client list; safe to call from any thread (the polling threads
    /// call it directly).
    void RecordClients(const QByteArray& identity, const QString& address, quint16 port,
        const QVector<CClientRecord>& clients, const QDateTime& timeUtc);
    void Record(UsageSample sample);
    /// Records every client list the agent manager's Managers deliver, handed over on the
    /// polling thread that received it. The recorder must outlive the manager.
    void RecordFrom(CAgentManager* manager);
    /// Whether the worker thread runs (from Start to destruction).
    bool IsRunning() const { return m_thread.isRunning(); }

    /// Asks for a report; the answer comes as ReportReady with the returned number.
    int RequestReport(const ReportQuery& query);
    /// Stores a new kept period in the file and removes what is older at once.
    void SetKeptDays(int days);
    /// The kept period read from the file (0 until the file is open).
    int KeptDays() const { return m_keptDays; }
    /// Empty while the file works; else what went wrong last, in Russian for the window.
    QString LastError() const { return m_lastError; }
    /// Samples written since the start, and dropped because the file did not take them.
    qint64 WrittenCount() const { return m_written; }
    qint64 DroppedCount() const;

signals:
    /// The file is open; `keptDays` is its kept period.
    void Opened(int keptDays);
    /// The file could not be opened or written; `message` says why (also in LastError()).
    void Failed(QString message);
    /// New samples are in the file.
    void SamplesWritten(int count);
    void ReportReady(int request, QVector<ReportRow> rows, QVector<HistoryManager> managers);

private:
    friend class UsageRecorderWorker;
    /// Called by the worker: the samples waiting, in arrival order.
    QVector<UsageSample> TakePending();
    void OnOpened(int keptDays);
    void OnFailed(const QString& message);
    void OnWritten(int count);

    const QString m_path;
    QThread m_thread;
    UsageRecorderWorker* m_worker;
    QElapsedTimer m_clock; // started at construction
    mutable std::mutex m_pendingMutex; // guards the five members below
    QVector<UsageSample> m_pending;
    QHash<QByteArray, qint64> m_lastSampleMs; // by ManagerKey, on m_clock
    bool m_gatherPosted = false; // the worker writes the waiting samples within kGatherMs
    bool m_flushPosted = false; // the worker writes them as soon as it can
    qint64 m_dropped = 0;
    int m_nextRequest = 1;
    int m_keptDays = 0;
    qint64 m_written = 0;
    QString m_lastError;
};
