#pragma once

// Raw POSIX sockets for the flood tests, which send from many loopback source addresses.

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

/// A socket of `type` bound to the loopback address `source` (host order), any port.
inline int BoundSocket(int type, quint32 source)
{
    const int handle = ::socket(AF_INET, type, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(source);
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return handle;
}

/// 127.0.0.1:`port`.
inline sockaddr_in Loopback(quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}
