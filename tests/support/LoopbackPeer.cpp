/*
 * Wraps plain IPv4 sockets for Windows and POSIX behind one integer Handle, with -1 for none.
 * Listener and UdpReceiver own their socket and close it when destroyed, while handles from
 * Accept() and StartConnect() belong to the caller, who passes them to CloseHandle(). Waits go
 * through a single poll helper, so a blocking accept or receive is entered only when something is
 * there to read.
 */
#include "tests/support/LoopbackPeer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
using socklen_t = int;
// WSAPoll takes the same three arguments, so WaitReadable() is written once for both systems.
#define poll WSAPoll
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>
#include <mutex>

namespace testpeer {

namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Tells which port the system picked when the bind asked for port 0; 0 on failure, which is also
// how the two peers report that they have no port.
std::uint16_t BoundPort(Handle handle)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool WaitReadable(Handle handle, int timeoutMs)
{
    pollfd entry {};
    entry.fd = decltype(entry.fd)(handle);
    entry.events = POLLIN;
    // A timeout (0) and an error (-1) both count as not readable. A connection closed by the other
    // side counts as readable, and the receive that follows then returns 0.
    return ::poll(&entry, 1, timeoutMs) == 1;
}

} // namespace

void StartSockets()
{
#ifdef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
}

Listener::Listener(int backlog, Scope scope)
{
    StartSockets();
    handle = Handle(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = Loopback(0);
    if (scope == EveryAddress)
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port is set only when both bind and listen succeeded; otherwise it keeps its 0.
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(handle, backlog) == 0)
        port = BoundPort(handle);
}

Listener::~Listener()
{
    CloseHandle(handle);
}

Handle Listener::Accept(int timeoutMs)
{
    if (!WaitReadable(handle, timeoutMs))
        return -1;
    return Handle(::accept(handle, nullptr, nullptr));
}

void MakeNonBlocking(Handle handle)
{
#ifdef _WIN32
    // One event for all such sockets, kept for the life of the process.
    static const WSAEVENT event = ::WSACreateEvent();
    ::WSAEventSelect(handle, event, FD_READ | FD_CLOSE);
#else
    ::fcntl(int(handle), F_SETFL, ::fcntl(int(handle), F_GETFL) | O_NONBLOCK);
#endif
}

Handle StartConnect(std::uint16_t port)
{
    StartSockets();
    // The socket is made non-blocking before connect, so the call returns at once and its result
    // says nothing yet about whether the connection will succeed.
    const Handle handle = Handle(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(handle, FIONBIO, &on);
#else
    ::fcntl(int(handle), F_SETFL, O_NONBLOCK);
#endif
    sockaddr_in address = Loopback(port);
    ::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return handle;
}

UdpReceiver::UdpReceiver(std::uint16_t wantedPort)
{
    StartSockets();
    handle = Handle(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(wantedPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        port = BoundPort(handle);
}

UdpReceiver::~UdpReceiver()
{
    CloseHandle(handle);
}

bool UdpReceiver::Receive(std::vector<std::uint8_t>& data, std::string& source, int timeoutMs)
{
    if (!WaitReadable(handle, timeoutMs))
        return false;
    char buffer[2048];
    sockaddr_in from {};
    socklen_t length = sizeof from;
    const int received = int(::recvfrom(handle, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length));
    // An empty datagram gives 0 and is a valid result with empty data. On failure, data and source
    // keep what they held.
    if (received < 0)
        return false;
    data.assign(buffer, buffer + received);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    source = text;
    return true;
}

bool SendBytes(Handle handle, const std::vector<std::uint8_t>& data)
{
    // A send that took only part of the data counts as a failure; the rest is not sent again.
    return ::send(handle, reinterpret_cast<const char*>(data.data()), int(data.size()), 0) == int(data.size());
}

bool SkipBytes(Handle handle, std::size_t count, int timeoutMs)
{
    char buffer[512];
    while (count > 0) {
        if (!WaitReadable(handle, timeoutMs))
            return false;
        // No read asks for more than is left, so the bytes after the skipped ones stay in the
        // socket: 1200 bytes go as at most 512, 512 and 176. The time limit starts anew for each
        // part.
        const int wanted = int(count < sizeof buffer ? count : sizeof buffer);
        const int received = int(::recv(handle, buffer, wanted, 0));
        if (received <= 0)
            return false;
        count -= std::size_t(received);
    }
    return true;
}

void CloseHandle(Handle handle)
{
    if (handle == -1)
        return;
#ifdef _WIN32
    ::closesocket(handle);
#else
    ::close(int(handle));
#endif
}

int CountOpenDescriptors()
{
#ifdef _WIN32
    return -1;
#else
    DIR* directory = ::opendir("/proc/self/fd");
    if (!directory)
        return -1;
    int count = 0;
    // The entries include "." and ".." and the descriptor opened for this listing, the same three
    // on each call, so they cancel out when two counts are compared.
    while (::readdir(directory))
        ++count;
    ::closedir(directory);
    return count;
#endif
}

} // namespace testpeer
