#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

/// A TCP port on 127.0.0.1 that nothing listens on at the moment.
inline quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

/// Whether something accepts connections on 127.0.0.1:`port` (within 2 s).
inline bool LoopbackPortAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}
