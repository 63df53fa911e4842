#pragma once

#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/history/ReportRow.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class UsageRecorder;

/// The history file's thread side of UsageRecorder: lives on the recorder's worker thread
/// and is the only user of the file's connection. Its slots are called queued.
class UsageRecorderWorker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageRecorderWorker)

public:
    explicit UsageRecorderWorker(UsageRecorder* recorder);
    ~UsageRecorderWorker() override;

    void Open(const QString& path);
    /// Writes the samples waiting within UsageRecorder::kGatherMs (with the older ones the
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

private:
    void Fail(const QString& message);
    /// Starts the single-shot `*timer` (made at the first call) unless it runs: a running
    /// timer was started for something older, which it is not to wait longer for.
    void StartOnce(QTimer** timer, int intervalMs, void (UsageRecorderWorker::*slot)());
    /// Tells the recorder how many samples were written since it was last told: at most a few
    /// times a second, however often samples arrive, so that the GUI thread is not woken for each.
    void ReportWritten();

    UsageRecorder* const m_recorder;
    std::unique_ptr<HistoryFile> m_file;
    QTimer* m_pruneTimer = nullptr;
    QTimer* m_reportTimer = nullptr;
    QTimer* m_gatherTimer = nullptr;
    int m_unreported = 0; // written and not yet told to the recorder
    bool m_failedWrite = false;
};
