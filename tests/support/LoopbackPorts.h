#pragma once

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

/// Whether nothing holds `port` on any address, for TCP or for UDP.
inline bool PortFreeForBoth(quint16 port)
{
    QTcpServer tcp;
    QUdpSocket udp;
    // Exclusive: a socket that shares its address (a stand-in's search socket) still counts.
    return tcp.listen(QHostAddress::AnyIPv4, port)
        && udp.bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress);
}

/// The first of `count` consecutive ports that nothing holds for TCP or UDP, on any address: for a
/// listener or a datagram socket alike. They lie below the ports the systems hand out to sockets
/// bound to port 0 (Linux from 32768, Windows from 49152), so no such socket, in the test or in a
/// stand-in, takes one of them after the check; and a process goes through all of them before it is
/// given one again. 0 when none is found.
inline quint16 FreePort(int count = 1)
{
    constexpr int kFirst = 24000;
    constexpr int kEnd = 32768;
    // Processes outside a private namespace of their own start apart.
    static int next = kFirst + int(QCoreApplication::applicationPid() * 211 % (kEnd - kFirst));
    for (int tried = 0; tried < kEnd - kFirst; ++tried) {
        if (next + count > kEnd)
            next = kFirst;
        const int first = next;
        int free = 0;
        while (free < count && PortFreeForBoth(quint16(first + free)))
            ++free;
        if (free == count) {
            next = first + count;
            return quint16(first);
        }
        next = first + free + 1;
    }
    return 0;
}

/// Whether something accepts connections on 127.0.0.1:`port` (within 2 s).
inline bool LoopbackPortAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}
