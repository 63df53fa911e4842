#pragma once

#include "manager-sim/FaultPlan.h"

#include <QString>
#include <QStringList>

#include <memory>

/// The stand-in Manager as the Windows service "Korvan": installing and removing the service, and
/// running a process under the Service Control Manager. A started service goes start pending,
/// then running once its servers run; a stop request makes it stop pending, ends the event loop,
/// and it reports stopped when the object goes (after the servers). Elsewhere these modes are
/// refused: Unavailable() says why.
class ManagerService final {
public:
    /// Why the service modes cannot be used here; empty where they can.
    static QString Unavailable();
    /// Installs the service "Korvan" (own process, started on demand) running this program with
    /// --service and `arguments`. The exit status of the program.
    static int Install(const QStringList& arguments);
    /// Stops the service if it runs (ending its process when it does not stop) and deletes it.
    /// The exit status of the program.
    static int Remove();

    /// Connects to the Service Control Manager (on a thread of its own). `faults` are those of the
    /// service kinds.
    explicit ManagerService(const FaultPlan& faults);
    /// Reports the service stopped (with a failure, unless Running() came first and the event loop
    /// was ended by a stop request) and waits for the connection to the Service Control Manager to end.
    ~ManagerService();
    ManagerService(const ManagerService&) = delete;
    ManagerService& operator=(const ManagerService&) = delete;

    /// Waits until the Service Control Manager starts the service, which is then start pending
    /// (for the time of the start-delay fault as well); false with `error` set when it does not.
    bool WaitForStart(QString* error);
    /// The servers run: the service reports running, and a stop request ends the application's
    /// event loop from now on. False with `error` set when the start is to fail instead.
    bool Running(QString* error);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
