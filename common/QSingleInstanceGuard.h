#pragma once

// KorMonitor's single-instance guard: a second start by the same user finds the first, asks it to
// bring its main window to the front, and ends. The key (the application name) gives the names of
// the system's objects: the semaphore key + "_SEMAPHORE", the shared memory key + "_SHARED_MEM"
// and the local server key + "_SERVER", each scoped to the user where the system's names are
// machine-wide (UserScopedName); how an instance is marked on each system: InstanceClaim.h.

#include "common/InstanceClaim.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

class QSingleInstanceGuard final : public QObject {
    Q_OBJECT

public:
    /// Checks at once whether another instance runs; if not, this one becomes the running
    /// instance and listens for activation requests until the guard is destroyed.
    explicit QSingleInstanceGuard(const QString& key, QObject* parent = nullptr);
    ~QSingleInstanceGuard() override;
    Q_DISABLE_COPY_MOVE(QSingleInstanceGuard)

    /// Whether another instance was running when the guard was made.
    bool AnotherInstanceRunning() const;
    /// Asks the running instance to bring its main window to the front: a connection to its
    /// server is the request (waits up to 30 s for it). Whether it succeeded is not reported.
    void ActivateRunningInstance();

private:
    /// Raises the first top-level QMainWindow (RaiseWindow). The connection is neither read
    /// nor answered.
    void OnActivationRequested();

    QString m_serverName;
    QLocalServer m_server;
    InstanceClaim m_claim;
    bool m_running = false;
};
