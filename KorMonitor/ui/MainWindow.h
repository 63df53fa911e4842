#pragma once

#include "agents/CAgentVisibleInfo.h"
#include "agents/CClientRecord.h"
#include "common/ManagerIdentity.h"

#include <QMainWindow>
#include <QPoint>
#include <QVector>

#include <memory>
#include <optional>

class AgentsTable;
class ClientsTable;
class TrayIcon;

namespace Ui {
class MainWindow;
}

/// KorMonitor's window: the Managers on the left, the selected Manager's clients on the
/// right, the menus, and the tray icon it hides into when minimised. It never changes
/// settings itself: user actions leave as signals.
class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The host name and port of the selected Manager; false when no row is selected.
    bool GetSelectedAgentAddress(QString* hostName, quint16* port) const;
    /// The identity of the selected Manager; all zero when none is selected.
    ManagerIdentity GetSelectedAgentIdentity() const;
    /// A new Manager list: the tray icon first, then the Manager table.
    void ShowAgents(const QVector<CAgentVisibleInfo>& agents);
    /// A new client list: the client table, then the count line.
    void ShowClients(const QVector<CClientRecord>& clients);

    TrayIcon* GetTrayIcon() const { return m_trayIcon; }

signals:
    void SelectedAgentChanged();
    void BoundingAgent(std::shared_ptr<CAgentVisibleInfo> copy);
    void UnboundingSelectedAgent();
    void AddingBoundAgent();
    void EditingSelectedAgent();
    void ShowSettingsDialog(bool startWithBound);
    void ShowUsageWindow();

public slots:
    void OnStayOnTopActionTriggered(bool enabled);
    void Raise();
    void OnSettingsActionTriggered();
    void OnShowBoundAgentsTriggered();
    void OnAboutActionTriggered();
    void OnHelpActionTriggered();
    void OnBoundAgent();
    void OnUnboundAgent();
    void OnAddAgent();
    void OnSelectedAgentChanged();
    void OnUsageActionTriggered();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void RestoreLayout();
    void SaveLayout() const;

    std::unique_ptr<Ui::MainWindow> m_ui;
    TrayIcon* m_trayIcon;
    // Where the window was when it went to the tray, and where it must come back to.
    std::optional<QPoint> m_trayPosition;
    std::optional<QPoint> m_restorePosition;
};
