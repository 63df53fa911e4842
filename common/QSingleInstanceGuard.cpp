#include "common/QSingleInstanceGuard.h"

#include "common/InstanceClaim.h"
#include "common/UserScopedName.h"
#include "common/WindowRaise.h"

#include <QApplication>
#include <QLocalSocket>
#include <QMainWindow>

namespace {

constexpr int kConnectTimeoutMs = 30000;

} // namespace

QSingleInstanceGuard::QSingleInstanceGuard(const QString& key, QObject* parent)
    : QObject(parent)
    , m_serverName(ScopedServerName(key + QStringLiteral("_SERVER")))
{
    m_running = m_claim.Claim(key, [this] {
        connect(&m_server, &QLocalServer::newConnection, this, &QSingleInstanceGuard::OnActivationRequested);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (m_serverName.isEmpty())
            return;
        // A socket file left by a killed instance would make listening fail; only the running
        // instance may remove it.
        QLocalServer::removeServer(m_serverName);
        m_server.listen(m_serverName);
    });
}

QSingleInstanceGuard::~QSingleInstanceGuard()
{
    // Closing removes the socket file (POSIX): before the claim is given up, so that it can
    // never be the file of an instance that starts next.
    m_server.close();
}

bool QSingleInstanceGuard::AnotherInstanceRunning() const
{
    return m_running;
}

void QSingleInstanceGuard::ActivateRunningInstance()
{
    if (m_serverName.isEmpty())
        return;
    QLocalSocket socket;
    socket.connectToServer(m_serverName, QIODevice::ReadWrite);
    socket.waitForConnected(kConnectTimeoutMs);
    socket.disconnectFromServer();
}

void QSingleInstanceGuard::OnActivationRequested()
{
    // Taken only to be dropped: pending connections left in the server would stop it accepting
    // more after a few requests.
    while (QLocalSocket* connection = m_server.nextPendingConnection())
        connection->deleteLater();

    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (qobject_cast<QMainWindow*>(window)) {
            RaiseWindow(window);
            return;
        }
    }
}
