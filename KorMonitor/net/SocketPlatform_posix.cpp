#include "KorMonitor/net/SocketPlatform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace socket_platform {

namespace {

int Fd(NativeSocket socket)
{
    return int(socket);
}

NativeSocket Create(int type, int protocol)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    return fd < 0 ? kInvalidSocket : NativeSocket(fd);
}

const sockaddr* AsSockaddr(const SocketAddressV4& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

short ToNative(unsigned events)
{
    short native = 0;
    if (events & kSocketReadable)
        native |= POLLIN;
    if (events & kSocketWritable)
        native |= POLLOUT;
    return native;
}

} // namespace

NativeSocket CreateTcp()
{
    return Create(SOCK_STREAM, IPPROTO_TCP);
}

NativeSocket CreateUdp()
{
    return Create(SOCK_DGRAM, IPPROTO_UDP);
}

void Close(NativeSocket socket)
{
    ::close(Fd(socket));
}

bool ShutdownForGood(NativeSocket socket)
{
    // shutdown() wakes a thread blocked in recv(), send() or poll() on the socket, and every
    // later call on it returns at once; close() alone would do neither on Linux.
    ::shutdown(Fd(socket), SHUT_RDWR);
    return false;
}

std::uint32_t LastError()
{
    return std::uint32_t(errno);
}

bool CancelEventSelection(NativeSocket)
{
    return true;
}

bool SetNonBlockingMode(NativeSocket socket, bool nonBlocking)
{
    const int flags = ::fcntl(Fd(socket), F_GETFL);
    if (flags < 0)
        return false;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(Fd(socket), F_SETFL, wanted) == 0;
}

ConnectStart StartConnect(NativeSocket socket, const SocketAddressV4& address)
{
    if (::connect(Fd(socket), AsSockaddr(address), sizeof address) == 0)
        return ConnectStart::Connected;
    return errno == EINPROGRESS ? ConnectStart::InProgress : ConnectStart::Failed;
}

int PendingError(NativeSocket socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

int Poll(NativeSocket socket, unsigned events, int timeoutMs, unsigned* occurred)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd entry {Fd(socket), ToNative(events), 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int result = ::poll(&entry, 1, timeoutMs < 0 ? -1 : int(std::max<long long>(0, left.count())));
        if (result < 0 && errno == EINTR)
            continue;
        if (result == 1) {
            unsigned bits = 0;
            if (entry.revents & POLLIN)
                bits |= kSocketReadable;
            if (entry.revents & POLLOUT)
                bits |= kSocketWritable;
            if (entry.revents & (POLLERR | POLLNVAL))
                bits |= kSocketError;
            if (entry.revents & POLLHUP)
                bits |= kSocketHangUp;
            *occurred = bits;
        }
        return result;
    }
}

bool Bind(NativeSocket socket, const LocalAddressRecord& address)
{
    return ::bind(Fd(socket), reinterpret_cast<const sockaddr*>(address.storage.data()), socklen_t(address.length))
        == 0;
}

bool EnableBroadcast(NativeSocket socket)
{
    const int on = 1;
    return ::setsockopt(Fd(socket), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

long SendTo(NativeSocket socket, const void* data, std::size_t length, const SocketAddressV4& to)
{
    return long(::sendto(Fd(socket), data, length, MSG_NOSIGNAL, AsSockaddr(to), sizeof to));
}

bool SetTimeout(NativeSocket socket, bool send, int timeoutMs)
{
    timeval value {};
    value.tv_sec = timeoutMs / 1000;
    value.tv_usec = (timeoutMs % 1000) * 1000;
    return ::setsockopt(Fd(socket), SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &value, sizeof value) == 0;
}

long Send(NativeSocket socket, const void* data, std::size_t length)
{
    for (;;) {
        const ssize_t sent = ::send(Fd(socket), data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return long(sent);
    }
}

long Receive(NativeSocket socket, void* buffer, std::size_t length)
{
    for (;;) {
        const ssize_t received = ::recv(Fd(socket), buffer, length, 0);
        if (received < 0 && errno == EINTR)
            continue;
        return long(received);
    }
}

std::vector<LocalAddressRecord> QueryLocalAddresses()
{
    // Like the Windows address list: IPv4 addresses of interfaces that are up, loopback
    // not included, in the system's order.
    std::vector<LocalAddressRecord> records;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return records;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        LocalAddressRecord record;
        std::memcpy(record.storage.data(), entry->ifa_addr, sizeof(sockaddr_in));
        record.length = int(sizeof(sockaddr_in));
        records.push_back(record);
    }
    ::freeifaddrs(list);
    return records;
}

std::vector<SocketAddressV4> ResolveIPv4(const std::string& hostUtf8, const std::string& service)
{
    std::vector<SocketAddressV4> addresses;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (::getaddrinfo(hostUtf8.c_str(), service.c_str(), &hints, &list) != 0)
        return addresses;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        SocketAddressV4 address;
        std::memcpy(static_cast<void*>(&address), entry->ai_addr, sizeof address);
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return addresses;
}

bool GetPeerName(NativeSocket socket, LocalAddressRecord& record)
{
    socklen_t length = socklen_t(record.storage.size());
    if (::getpeername(Fd(socket), reinterpret_cast<sockaddr*>(record.storage.data()), &length) != 0)
        return false;
    record.length = int(length);
    return true;
}

std::uint16_t AddressFamilyIPv6()
{
    return AF_INET6;
}

std::uint32_t StartLibrary()
{
    return 0;
}

void EndLibrary()
{
}

} // namespace socket_platform
