#pragma once

#include "common/ManagerSettings.h"

#include <QObject>
#include <QString>

#include <memory>

class KorContorlDlg;
class ManagerConfigStore;
class ServiceControlManager;

/// The control program: the Manager's saved settings, its service and the dialog that shows both.
class KorControl final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KorControl)

public:
    /// `store` and `service` outlive nothing here: the store is used, the service owned.
    KorControl(ManagerConfigStore& store, std::unique_ptr<ServiceControlManager> service, QObject* parent = nullptr);
    /// The service first (its notifier thread stops), then the dialog.
    ~KorControl() override;

    /// Loads the settings, opens the service, checks the Manager's version and shows the dialog.
    /// False (after telling the user why) when the program cannot go on.
    bool Initialize();
    /// Writes the dialog's settings, offering a restart when the running Manager would need one.
    bool Apply();
    /// Shows whether the running Manager uses the saved settings; false when a running Manager
    /// publishes none (another version).
    bool CompareRunningSettings();

    /// The dialog, once Initialize() made it.
    KorContorlDlg* Dialog() const;

public slots:
    void OnError(uint error);
    void OnStateUpdated();
    void OnDisconnected();
    void OnOperationFinished(uint result);
    void OnStartManager();
    void OnRestartManager();
    void OnStopManager();
    void OnOkPressed();
    void OnApplyPressed();

private:
    // Begins a start, stop or restart, unless one runs already, and shows the dialog busy.
    void BeginOperation(bool (ServiceControlManager::*operation)());
    void Warn(const QString& text);
    void SetQuitOnLastWindowClosed(bool quit);

    ManagerConfigStore& m_store;
    std::unique_ptr<KorContorlDlg> m_dialog;
    std::unique_ptr<ServiceControlManager> m_service;
    ManagerSettings m_saved;
};
