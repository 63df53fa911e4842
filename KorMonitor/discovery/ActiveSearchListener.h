#pragma once

#include <QTcpServer>

/// The TCP server on which Managers answer the active search. Each accepted connection is
/// handed on by its native socket handle, never queued in the server.
class ActiveSearchListener final : public QTcpServer {
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

signals:
    /// `socket` now belongs to the receiver; address and port of the peer in host order.
    void AgentConnected(qlonglong socket, uint addres, ushort port);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};
