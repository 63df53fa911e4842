#pragma once

#include "KorMonitor/records/CAgentVisibleInfo.h"
#include "KorMonitor/records/CClientRecord.h"
#include "common/ManagerIdentity.h"

#include <QMainWindow>
#include <QPoint>
#include <QVector>

#include <memory>
#include <optional>

class AgentsTable;
class QLineEdit;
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

    /// Writes the shown client list (shown order, visible columns) to `path` as CSV; a
    /// failure is told to the user, and a file already there stays as it was.
    bool SaveClientList(const QString& path);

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
    /// Asks where to save the shown client list, and saves it there.
    void OnSaveClientListTriggered();
    /// Ctrl+F: shows the find line below the client table and puts the cursor in it.
    void OnFindTriggered();
    void OnUsageActionTriggered();

protected:
    /// Escape in the find line closes it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    /// The count line, from what the client table shows.
    void UpdateCountLine();
    void RestoreLayout();
    void SaveLayout() const;

    std::unique_ptr<Ui::MainWindow> m_ui;
    TrayIcon* m_trayIcon;
    QAction* m_saveClientsAction;
    QLineEdit* m_findLine;
    // Where the window was when it went to the tray, and where it must come back to.
    std::optional<QPoint> m_trayPosition;
    std::optional<QPoint> m_restorePosition;
};
