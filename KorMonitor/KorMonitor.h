#pragma once

#include "KorMonitor/records/CAgentVisibleInfo.h"
#include "KorMonitor/records/CBoundAgentRecord.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/history/ReportRow.h"
#include "KorMonitor/settings/SearchSettings.h"
#include "KorMonitor/settings/SettingsStore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <memory>
#include <optional>

class CAgentManager;
class MainWindow;
class SettingsWindow;
class UsageRecorder;
class UsageWindow;

/// KorMonitor's controller: owns the settings, the agent manager and the windows, and is
/// the one place where the stored configuration changes. Every change is saved and then
/// handed to the agent manager (also when the save failed: it holds for this run).
class KorMonitor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KorMonitor)

public:
    KorMonitor();
    ~KorMonitor() override;

    /// Starts the socket library, loads the settings, starts searching and shows the main
    /// window. False when a system error ended the start (reported to the user already):
    /// the program then ends with 0 without running its event loop.
    bool Start();

    MainWindow* GetMainWindow() const { return m_mainWindow; }
    SettingsWindow* GetSettingsWindow() const { return m_settingsWindow; }
    CAgentManager* GetAgentManager() const { return m_agentManager; }
    /// The usage history's recorder (null before Start).
    UsageRecorder* GetUsageRecorder() const { return m_usageRecorder.get(); }
    /// The usage window, once it has been opened.
    UsageWindow* GetUsageWindow() const { return m_usageWindow; }
    const SettingsStore& GetStore() const { return m_store; }

public slots:
    void OnSystemError(uint error);
    void OnUdpPortUnavailableError();
    void OnAgentsUpdated();
    void OnClientsUpdated();
    void OnSelectedAgentChanged();
    void OnBoundingAgent(std::shared_ptr<CAgentVisibleInfo> copy);
    void OnUnboundingSelectedAgent();
    void OnAddingAgent();
    void OnEditingSelectedAgent();
    void OnShowSettingsDialog(bool startWithBound);
    void OnApplySettingsFromDialog();
    void OnShowUsageWindow();
    /// The usage window's requests, carried to the recorder.
    void OnUsageReportRequested(const ReportQuery& query);
    void OnKeptDaysRequested(int days);
    /// The recorder's news, handed to the usage window when it is open.
    void OnUsageReportReady(int request, const QVector<ReportRow>& rows, const QVector<HistoryManager>& managers);
    void OnUsageSamplesWritten();
    void OnUsageHistoryStateChanged();

private:
    /// The stored search settings, with passive search off while its port is taken.
    SearchSettings EffectiveSettings() const;
    /// The bound-Manager dialog, checked against `conflicts` and filled with `entry` when
    /// given; the valid entry accepted, or nothing.
    std::optional<CBoundAgentRecord> AskForBoundAgent(
        const QVector<CBoundAgentRecord>& conflicts, const CBoundAgentRecord* entry);
    /// Index of the bound entry of the selected Manager, or -1.
    int FindSelectedBoundEntry(const QVector<CBoundAgentRecord>& list) const;
    /// Stores and saves a new bound list (reporting a failed save), then hands it over.
    void CommitBoundAgents(const QVector<CBoundAgentRecord>& list);
    void SaveOrReport();
    /// Tells the user that the stored settings could not be read, and where their copy is.
    void ReportUnreadableSettings(const QString& copy);
    void ShowCritical(const QString& text);
    /// Shows the agent manager's list in the main window now.
    void ShowAgentsNow();

    SettingsStore m_store;
    // Outlives the agent manager, whose polling threads hand it their client lists.
    std::unique_ptr<UsageRecorder> m_usageRecorder;
    CAgentManager* m_agentManager = nullptr;
    MainWindow* m_mainWindow;
    SettingsWindow* m_settingsWindow;
    UsageWindow* m_usageWindow = nullptr;
    int m_usageReportRequest = 0; // the recorder's number of the usage window's report
    bool m_socketLibraryStarted = false;
    bool m_passivePortTaken = false;
    bool m_ending = false;
    // The Manager list is shown again at most once per kAgentsRefreshMs: a change after a
    // quiet moment at once, the changes of a busy moment (a thousand Managers found, say)
    // together at the end of it.
    static constexpr int kAgentsRefreshMs = 250;
    QElapsedTimer m_agentsShown;
    QTimer m_agentsRefresh;
};
