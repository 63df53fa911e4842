#pragma once

#include "KorMonitor/records/CAgentVisibleInfo.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/history/ReportRow.h"
#include "KorMonitor/usage/UsageChartData.h"

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class UsageRecorder;
class UsageRowsModel;

namespace Ui {
class UsageWindow;
}

/// The licence usage window: for one Manager (or all together) and a span (24 hours by
/// hour, 30 days by day, 12 months by month), a chart of the peak clients per application
/// and the report's rows, which "Сохранить..." writes as CSV. The report is asked of the
/// recorder's thread and shown when it arrives; new samples bring a new report.
class UsageWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageWindow)

public:
    /// After new samples the report is asked again at most this often (less often when it
    /// takes long).
    static constexpr int kRefreshDelayMs = 2000;

    UsageWindow(UsageRecorder* recorder, QWidget* parent = nullptr);
    ~UsageWindow() override;

    /// The Managers KorMonitor lists now (for their names), and the one to show first:
    /// the selected Manager's identity, host and port (a zero identity and empty host:
    /// all Managers).
    void ShowFor(
        const QVector<CAgentVisibleInfo>& agents, const ManagerIdentity& identity, const QString& host, quint16 port);
    /// The rows shown in the table (the last report, within the span).
    const QVector<ReportRow>& Rows() const { return m_rows; }
    /// Writes the rows shown as CSV; false (with `error` in Russian) when it could not.
    bool SaveCsv(const QString& path, QString* error) const;
    /// What "now" is for the span (tests fix it); the clock when not set.
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    /// A report arrived and the chart and table show it.
    void ReportShown();

public slots:
    void OnSaveClicked();
    void OnHelpRequested();
    void Refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private slots:
    void OnChoiceChanged();
    void OnKeptDaysEdited();
    void OnReportReady(int request, QVector<ReportRow> rows, QVector<HistoryManager> managers);
    void OnSamplesWritten();
    void OnRecorderStateChanged();

private:
    struct Choice {
        QByteArray identity;
        QString address;
        quint16 port = 0;
        bool IsAll() const { return identity.isEmpty() && address.isEmpty(); }
    };
    Choice CurrentChoice() const;
    ReportQuery::Period CurrentUnit() const;
    /// The Manager chooser filled from the Managers with samples and those listed now,
    /// keeping the current choice.
    void FillManagers(const QVector<HistoryManager>& managers);
    QString ManagerName(const QByteArray& identity, const QString& address, quint16 port) const;
    void FillTable();
    QDateTime Now() const;
    /// The window's size and place, and the split between chart and table, as the user
    /// left them (in KorMonitor's window layout settings).
    void RestoreLayout();
    void SaveLayout() const;

    std::unique_ptr<Ui::UsageWindow> m_ui;
    UsageRecorder* const m_recorder;
    UsageRowsModel* m_rowsModel;
    QHash<QString, QString> m_agentNames; // listed Managers' names, by identity (hex) or host:port
    std::optional<Choice> m_wanted; // the choice to make once the chooser holds it
    QVector<HistoryManager> m_managers;
    QVector<ReportRow> m_rows;
    int m_pendingRequest = 0;
    bool m_refreshAgain = false;
    bool m_askingKeptDays = false; // the question's box takes the focus: editingFinished again
    QTimer m_refreshTimer;
    QElapsedTimer m_requestClock;
    std::function<QDateTime()> m_clock;
};
