#pragma once

#include "KorMonitor/records/CAgentVisibleInfo.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/history/ReportRow.h"
#include "KorMonitor/ui/UsageChartData.h"

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class UsageRowsModel;

namespace Ui {
class UsageWindow;
}

/// The licence usage window: for one Manager (or all together) and a span (24 hours by
/// hour, 30 days by day, 12 months by month), a chart of the peak clients per application
/// and the report's rows, which "Сохранить..." writes as CSV. Like the main window it holds
/// no history of its own and changes nothing itself: it asks for its report and a new kept
/// period by signals, and shows what it is handed (the report when it arrives, the history
/// file's state); new samples bring a new report.
class UsageWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageWindow)

public:
    /// After new samples the report is asked again at most this often (less often when it
    /// takes long).
    static constexpr int kRefreshDelayMs = 2000;

    /// `historyPath`: the history file's path, shown in the window.
    explicit UsageWindow(const QString& historyPath, QWidget* parent = nullptr);
    ~UsageWindow() override;

    /// The Managers KorMonitor lists now (for their names), and the one to show first:
    /// the selected Manager's identity, host and port (a zero identity and empty host:
    /// all Managers).
    void ShowFor(
        const QVector<CAgentVisibleInfo>& agents, const ManagerIdentity& identity, const QString& host, quint16 port);
    /// The answer to the last ReportRequested: the report's rows and the Managers with samples.
    void ShowReport(const QVector<ReportRow>& rows, const QVector<HistoryManager>& managers);
    /// The history file's kept period (0 until the file is open) and what went wrong last
    /// (empty while the file works).
    void ShowHistoryState(int keptDays, const QString& error);
    /// The rows shown in the table (the last report, within the span).
    const QVector<ReportRow>& Rows() const { return m_rows; }
    /// Writes the rows shown as CSV; false (with `error` in Russian) when it could not.
    bool SaveCsv(const QString& path, QString* error) const;
    /// What "now" is for the span (tests fix it); the clock when not set.
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    /// The report for the current choice is wanted; ShowReport answers it. One at a time:
    /// the next is asked only after the answer.
    void ReportRequested(ReportQuery query);
    /// The user set a new kept period (a shorter one confirmed).
    void KeptDaysRequested(int days);
    /// A report arrived and the chart and table show it.
    void ReportShown();

public slots:
    void OnSaveClicked();
    void OnHelpRequested();
    void Refresh();
    /// New samples are in the history: while the window is shown, its report is asked again
    /// within kRefreshDelayMs.
    void OnSamplesWritten();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void OnChoiceChanged();
    void OnKeptDaysEdited();

private:
    /// The Manager chosen; an empty identity and address: every Manager.
    ManagerRef CurrentChoice() const;
    ReportQuery::Period CurrentUnit() const;
    /// The Manager chooser filled from the Managers with samples and those listed now,
    /// keeping the current choice.
    void FillManagers(const QVector<HistoryManager>& managers);
    QString ManagerName(const ManagerRef& manager) const;
    void FillTable();
    QDateTime Now() const;
    /// The window's size and place, and the split between chart and table, as the user
    /// left them (in KorMonitor's window layout settings).
    void RestoreLayout();
    void SaveLayout() const;

    std::unique_ptr<Ui::UsageWindow> m_ui;
    UsageRowsModel* m_rowsModel;
    QHash<QString, QString> m_agentNames; // listed Managers' names, by identity (hex) or host:port
    std::optional<ManagerRef> m_wanted; // the choice to make once the chooser holds it
    QVector<HistoryManager> m_managers;
    QVector<ReportRow> m_rows;
    int m_keptDays = 0; // as last handed over
    bool m_reportAsked = false; // ReportRequested awaits its answer
    bool m_refreshAgain = false;
    bool m_askingKeptDays = false; // the question's box takes the focus: editingFinished again
    QTimer m_refreshTimer;
    QElapsedTimer m_requestClock;
    std::function<QDateTime()> m_clock;
};
