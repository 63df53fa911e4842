#pragma once

#include "KorControl/ExecutableVersion.h"
#include "common/ManagerSettings.h"

#include <QFutureWatcher>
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
    /// Waits for the start-up's thread, then the service (its notifier thread stops), then the dialog.
    ~KorControl() override;

    /// Loads the settings and shows the dialog at once, its state not yet known and no operation
    /// offered; the service is opened and the Manager's version checked on a thread of their own
    /// (each can wait on the service manager for seconds). Ready() follows.
    void Initialize();
    /// Writes the dialog's settings, offering a restart when the running Manager would need one.
    bool Apply();
    /// Shows whether the running Manager uses the saved settings; false when a running Manager
    /// publishes none (another version).
    bool CompareRunningSettings();

    /// The dialog, once Initialize() made it.
    KorContorlDlg* Dialog() const;

signals:
    /// The start-up has ended. `usable` false: the user has been told why the program cannot go
    /// on, the dialog is hidden, and the program is to end.
    void Ready(bool usable);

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
    // What the start-up's thread found.
    struct Startup {
        quint32 error = 0; ///< opening the service
        QString command; ///< the service's configured command; empty when it could not be read
        ProductVersionRead version; ///< of the command's executable
    };

    // The start-up's work, on its own thread: blocks on the service manager.
    Startup OpenService();
    // Back on the GUI thread: goes on with what the start-up found, or tells why it cannot.
    void OnStartupDone();
    bool StartupUsable(const Startup& startup);
    // Begins a start, stop or restart, unless one runs already, and shows the dialog busy.
    void BeginOperation(bool (ServiceControlManager::*operation)());
    void Warn(const QString& text);
    void SetQuitOnLastWindowClosed(bool quit);

    ManagerConfigStore& m_store;
    std::unique_ptr<KorContorlDlg> m_dialog;
    std::unique_ptr<ServiceControlManager> m_service;
    ManagerSettings m_saved;
    QFutureWatcher<Startup> m_startup;
    bool m_started = false; ///< the start-up has ended and the program is usable
};
