#pragma once

#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/history/ReportRow.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

class UsageSampleQueue;

/// The history file's thread side of UsageRecorder: lives on the recorder's worker thread
/// and is the only user of the file's connection. Its jobs are posted to it (queued), it
/// takes the samples from the queue it is given, and what comes of them leaves as signals.
class UsageRecorderWorker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageRecorderWorker)

public:
    /// How often samples older than the kept period are removed while the program runs.
    static constexpr int kPruneIntervalMs = 60 * 60 * 1000;
    /// The longest a written sample waits before SamplesWritten tells of it.
    static constexpr int kWrittenReportMs = 250;

    /// `queue` must outlive the worker.
    explicit UsageRecorderWorker(UsageSampleQueue* queue);
    ~UsageRecorderWorker() override;

    void Open(const QString& path);
    /// Writes the samples waiting within UsageSampleQueue::kGatherMs (with the older ones the
    /// timer already runs for, when it does).
    void Gather();
    /// Writes the samples waiting now, in one transaction.
    void Flush();
    void RunReport(int request, const ReportQuery& query);
    void ApplyKeptDays(int days);
    /// Removes the samples older than the file's kept period.
    void Prune();
    /// Writes what waits and closes the file (on this thread, where it was opened).
    void Close();

signals:
    /// The file is open; `keptDays` is its kept period.
    void Opened(int keptDays);
    /// The file could not be opened or written; `message` says why, in Russian.
    void Failed(QString message);
    /// `count` more samples are in the file.
    void SamplesWritten(int count);
    void ReportReady(int request, QVector<ReportRow> rows, QVector<HistoryManager> managers);

private:
    /// Starts the single-shot `*timer` (made at the first call) unless it runs: a running
    /// timer was started for something older, which it is not to wait longer for.
    void StartOnce(QTimer** timer, int intervalMs, void (UsageRecorderWorker::*slot)());
    /// Tells how many samples were written since it was last told: at most a few times a
    /// second, however often samples arrive, so that the GUI thread is not woken for each.
    void ReportWritten();

    UsageSampleQueue* const m_queue;
    std::unique_ptr<HistoryFile> m_file;
    QTimer* m_pruneTimer = nullptr;
    QTimer* m_reportTimer = nullptr;
    QTimer* m_gatherTimer = nullptr;
    int m_unreported = 0; // written and not yet told
    bool m_failedWrite = false;
};
