#include "KorMonitor/net/SocketPlatform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <string>
#include <cstring>

namespace socket_platform {

namespace {

SOCKET Sock(NativeSocket socket)
{
    return SOCKET(socket);
}

NativeSocket Create(int type, int protocol)
{
    const SOCKET socket
        = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return socket == INVALID_SOCKET ? kInvalidSocket : NativeSocket(socket);
}

const sockaddr* AsSockaddr(const SocketAddressV4& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

int Clamp(std::size_t length)
{
    return length > std::size_t(INT_MAX) ? INT_MAX : int(length);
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
    ::closesocket(Sock(socket));
}

bool ShutdownForGood(NativeSocket socket)
{
    // Winsock does not end a wait for a connection on shutdown(); closesocket() does.
    ::shutdown(Sock(socket), SD_BOTH);
    ::closesocket(Sock(socket));
    return true;
}

std::uint32_t LastError()
{
    return std::uint32_t(::WSAGetLastError());
}

bool CancelEventSelection(NativeSocket socket)
{
    return ::WSAEventSelect(Sock(socket), nullptr, 0) == 0;
}

bool SetNonBlockingMode(NativeSocket socket, bool nonBlocking)
{
    u_long mode = nonBlocking ? 1 : 0;
    return ::ioctlsocket(Sock(socket), FIONBIO, &mode) == 0;
}

ConnectStart StartConnect(NativeSocket socket, const SocketAddressV4& address)
{
    if (::connect(Sock(socket), AsSockaddr(address), int(sizeof address)) == 0)
        return ConnectStart::Connected;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::InProgress : ConnectStart::Failed;
}

int PendingError(NativeSocket socket)
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(Sock(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return ::WSAGetLastError();
    return error;
}

int Poll(NativeSocket socket, unsigned events, int timeoutMs, unsigned* occurred)
{
    WSAPOLLFD entry {};
    entry.fd = Sock(socket);
    if (events & kSocketReadable)
        entry.events |= POLLRDNORM;
    if (events & kSocketWritable)
        entry.events |= POLLWRNORM;
    const int result = ::WSAPoll(&entry, 1, timeoutMs);
    if (result == 1) {
        unsigned bits = 0;
        if (entry.revents & (POLLRDNORM | POLLRDBAND))
            bits |= kSocketReadable;
        if (entry.revents & POLLWRNORM)
            bits |= kSocketWritable;
        if (entry.revents & (POLLERR | POLLNVAL))
            bits |= kSocketError;
        if (entry.revents & POLLHUP)
            bits |= kSocketHangUp;
        *occurred = bits;
    }
    return result;
}

bool Bind(NativeSocket socket, const LocalAddressRecord& address)
{
    return ::bind(Sock(socket), reinterpret_cast<const sockaddr*>(address.storage.data()), address.length) == 0;
}

bool EnableBroadcast(NativeSocket socket)
{
    const BOOL on = TRUE;
    return ::setsockopt(Sock(socket), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

long SendTo(NativeSocket socket, const void* data, std::size_t length, const SocketAddressV4& to)
{
    return ::sendto(Sock(socket), static_cast<const char*>(data), Clamp(length), 0, AsSockaddr(to), int(sizeof to));
}

bool SetTimeout(NativeSocket socket, bool send, int timeoutMs)
{
    const DWORD value = DWORD(timeoutMs);
    return ::setsockopt(Sock(socket), SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO,
               reinterpret_cast<const char*>(&value), sizeof value)
        == 0;
}

long Send(NativeSocket socket, const void* data, std::size_t length)
{
    return ::send(Sock(socket), static_cast<const char*>(data), Clamp(length), 0);
}

long Receive(NativeSocket socket, void* buffer, std::size_t length)
{
    return ::recv(Sock(socket), static_cast<char*>(buffer), Clamp(length), 0);
}

std::vector<LocalAddressRecord> QueryLocalAddresses()
{
    std::vector<LocalAddressRecord> records;
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET)
        return records;

    DWORD needed = 0;
    ::WSAIoctl(socket, SIO_ADDRESS_LIST_QUERY, nullptr, 0, nullptr, 0, &needed, nullptr, nullptr);
    std::vector<char> buffer(needed);
    const bool listed = needed > 0
        && ::WSAIoctl(socket, SIO_ADDRESS_LIST_QUERY, nullptr, 0, buffer.data(), needed, &needed, nullptr, nullptr)
            == 0;
    ::closesocket(socket);
    if (!listed)
        return records;

    const auto* list = reinterpret_cast<const SOCKET_ADDRESS_LIST*>(buffer.data());
    for (int i = 0; i < list->iAddressCount; ++i) {
        const SOCKET_ADDRESS& address = list->Address[i];
        LocalAddressRecord record;
        const int length = address.iSockaddrLength;
        if (length <= 0 || std::size_t(length) > record.storage.size())
            continue;
        std::memcpy(record.storage.data(), address.lpSockaddr, std::size_t(length));
        record.length = length;
        records.push_back(record);
    }
    return records;
}

std::vector<SocketAddressV4> ResolveIPv4(const std::string& hostUtf8, const std::string& service)
{
    std::vector<SocketAddressV4> addresses;
    auto wide = [](const std::string& text) {
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
        std::wstring result(std::size_t(length), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), length);
        return result;
    };
    ADDRINFOW hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* list = nullptr;
    if (::GetAddrInfoW(wide(hostUtf8).c_str(), wide(service).c_str(), &hints, &list) != 0)
        return addresses;
    for (const ADDRINFOW* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in))
            continue;
        SocketAddressV4 address;
        std::memcpy(static_cast<void*>(&address), entry->ai_addr, sizeof address);
        addresses.push_back(address);
    }
    ::FreeAddrInfoW(list);
    return addresses;
}

bool GetPeerName(NativeSocket socket, LocalAddressRecord& record)
{
    int length = int(record.storage.size());
    if (::getpeername(Sock(socket), reinterpret_cast<sockaddr*>(record.storage.data()), &length) != 0)
        return false;
    record.length = length;
    return true;
}

std::uint16_t AddressFamilyIPv6()
{
    return AF_INET6;
}

std::uint32_t StartLibrary()
{
    WSADATA data;
    // WSAStartup returns its error code itself; WSAGetLastError is not usable after it fails.
    return std::uint32_t(::WSAStartup(MAKEWORD(2, 2), &data));
}

void EndLibrary()
{
    ::WSACleanup();
}

} // namespace socket_platform
