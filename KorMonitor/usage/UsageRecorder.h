#pragma once

#include "KorMonitor/records/CClientRecord.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/history/ReportRow.h"
#include "KorMonitor/history/UsageSample.h"
#include "KorMonitor/usage/UsageSampleQueue.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>

class CAgentManager;
class UsageRecorderWorker;

/// KorMonitor's side of the licence usage history: the history file is owned by a worker
/// thread of its own, which writes the samples of the Managers' client lists, answers the
/// history window's report queries and removes samples older than the kept period. Nothing
/// here waits on the file: samples and queries are handed over, results come back as
/// signals on the thread that owns the recorder. The destructor writes what is still
/// waiting and joins the thread. The types of ReportReady are registered by
/// RegisterMonitorMetaTypes() (KorMonitor/usage/MonitorMetaTypes.h) before a recorder is made.
class UsageRecorder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageRecorder)

public:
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
    void OnOpened(int keptDays);
    void OnFailed(const QString& message);
    void OnWritten(int count);

    const QString m_path;
    // Outlives the worker, which takes the samples from it.
    UsageSampleQueue m_queue;
    QThread m_thread;
    UsageRecorderWorker* m_worker;
    int m_nextRequest = 1;
    int m_keptDays = 0;
    qint64 m_written = 0;
    QString m_lastError;
};
