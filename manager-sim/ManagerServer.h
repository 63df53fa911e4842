#pragma once

#include "manager-sim/ClientCatalog.h"
#include "manager-sim/FaultPlan.h"
#include "common/ManagerIdentity.h"
#include "common/ManagerSettings.h"
#include "common/SharedValueBlock.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

/// What the stand-in Manager serves with.
struct ServerOptions {
    ManagerSettings settings;
    ManagerIdentity identity {};
    bool publishBlock = true;
    QString blockName = SharedValueBlock::DefaultName();
    FaultPlan faults;
    int churnSeconds = 0;
    /// The address it serves from: it listens there, and its announcements and search
    /// answers leave from there (any address: the system chooses).
    QHostAddress address = QHostAddress(QHostAddress::AnyIPv4);
    /// The first announcement waits this long after the start; then one every interval.
    int firstAnnouncementDelayMs = 0;
};

/// The serving part of the stand-in Manager: answers query requests on its TCP port,
/// answers search datagrams with a hello, sends announcements while monitoring is on, and
/// publishes its shared block while it runs.
class ManagerServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ManagerServer)

public:
    ManagerServer(const ServerOptions& options, ClientCatalog catalog, QObject* parent = nullptr);
    ~ManagerServer() override;

    /// Starts every service; false with `error` set when one cannot start.
    bool Start(QString* error);
    ManagerIdentity Identity() const { return m_identity; }
    /// Destinations of the announcements (empty while monitoring is off).
    QList<QHostAddress> AnnouncementTargets() const;

signals:
    void IdentityChanged();

private slots:
    void OnNewConnection();
    void OnSearchDatagrams();
    void OnAnnounce();

private:
    void Reply(class QTcpSocket* socket);
    /// The block as published, with the block faults asked for.
    QByteArray BlockContent() const;
    void PublishBlock();
    void AnswerSearch(const QHostAddress& address, quint16 port);

    const ServerOptions m_options;
    ClientCatalog m_catalog;
    ManagerIdentity m_identity;
    int m_replies = 0;
    QTcpServer m_server;
    QUdpSocket m_search;
    QUdpSocket m_announcer;
    QTimer m_announceTimer;
    QTimer m_churnTimer;
    SharedValueBlock m_block;
};
