#pragma once

#include "KorMonitor/link/QueryProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

/// The floor of one query: the same exchange as KorMonitor's (connect, request, the whole
/// reply, close) with nothing but system calls, no parsing. `buffer` is allocated once by the
/// caller, as the engine keeps its own. The address and port are in host order.
inline bool BareExchange(std::uint32_t address, std::uint16_t port, std::vector<char>& buffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    const auto request = BuildQueryRequest();
    ok = ok && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    std::size_t total = 0;
    while (ok) {
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received <= 0)
            break;
        total += std::size_t(received);
    }
    ::close(fd);
    return ok && total >= kReplyHeaderSize;
}
