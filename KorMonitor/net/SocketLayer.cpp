#include "KorMonitor/net/SocketLayer.h"

#include "KorMonitor/net/SocketPlatform.h"

#include <cstring>

namespace sp = socket_platform;

std::uint32_t StartSocketLibrary()
{
    const std::uint32_t error = sp::StartLibrary();
    // A new start of the library ends an earlier ShutdownSockets(): sockets may be made again.
    if (error == 0)
        ReopenSockets();
    return error;
}

void EndSocketLibrary()
{
    sp::EndLibrary();
}

std::uint32_t LastSocketError()
{
    return sp::LastError();
}

TrackedSocket ConnectWithTimeout(const SocketAddressV4& address, int timeoutMs)
{
    // The holder is registered before the socket exists, so ShutdownSockets can end it
    // while this thread waits for the connection.
    TrackedSocket holder;
    if (!SocketsOpen())
        return TrackedSocket();
    holder.reset(sp::CreateTcp());
    if (!holder.isValid() || !SetBlocking(holder.handle(), true))
        return TrackedSocket();

    const sp::ConnectStart start = sp::StartConnect(holder.handle(), address);
    // A sweep that came before the connect began may not have stopped it: checked here, a
    // sweep after this point ends the wait below.
    if (start == sp::ConnectStart::Failed || !holder.isValid())
        return TrackedSocket();
    if (start == sp::ConnectStart::InProgress) {
        const std::optional<unsigned> events = WaitForEvents(holder.handle(), kSocketWritable, timeoutMs);
        // A refused connection is reported writable together with an error on some systems.
        if (!events || !(*events & kSocketWritable) || (*events & kSocketError) || !holder.isValid()
            || sp::PendingError(holder.handle()) != 0)
            return TrackedSocket();
    }
    if (!SetBlocking(holder.handle(), false))
        return TrackedSocket();
    return TrackedSocket(holder.release());
}

std::vector<LocalAddressRecord> ListLocalAddresses()
{
    return sp::QueryLocalAddresses();
}

bool IsLocalAddress(std::uint32_t addressNetworkOrder)
{
    if (addressNetworkOrder == HostToNetwork32(0x7F000001))
        return true;
    for (const LocalAddressRecord& record : ListLocalAddresses()) {
        if (record.IsIPv4() && record.IPv4NetworkOrder() == addressNetworkOrder)
            return true;
    }
    return false;
}

std::wstring FormatIPv4(std::uint32_t addressNetworkOrder)
{
    std::uint8_t bytes[4];
    std::memcpy(bytes, &addressNetworkOrder, 4);
    std::wstring text;
    text.reserve(15);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += L'.';
        const unsigned value = bytes[i];
        if (value >= 100)
            text += wchar_t(L'0' + value / 100);
        if (value >= 10)
            text += wchar_t(L'0' + value / 10 % 10);
        text += wchar_t(L'0' + value % 10);
    }
    return text;
}

std::uint32_t BroadcastDatagram(const std::vector<std::uint8_t>& payload, std::uint16_t port)
{
    const SocketAddressV4 destination = MakeSocketAddress(0xFFFFFFFFu, port);
    std::uint32_t result = 0;
    for (const LocalAddressRecord& local : ListLocalAddresses()) {
        TrackedSocket socket(sp::CreateUdp());
        bool sent = socket.isValid() && sp::Bind(socket.handle(), local) && sp::EnableBroadcast(socket.handle());
        if (sent)
            sent = sp::SendTo(socket.handle(), payload.data(), payload.size(), destination) == long(payload.size());
        if (!sent)
            result = sp::LastError();
    }
    return result;
}

bool SetBlocking(NativeSocket socket, bool nonBlocking)
{
    return sp::CancelEventSelection(socket) && sp::SetNonBlockingMode(socket, nonBlocking);
}

std::optional<unsigned> WaitForEvents(NativeSocket socket, unsigned events, int timeoutMs)
{
    unsigned occurred = 0;
    if (sp::Poll(socket, events, timeoutMs, &occurred) != 1)
        return std::nullopt;
    return occurred;
}

bool SetSendTimeout(NativeSocket socket, int timeoutMs)
{
    return sp::SetTimeout(socket, true, timeoutMs);
}

bool SetReceiveTimeout(NativeSocket socket, int timeoutMs)
{
    return sp::SetTimeout(socket, false, timeoutMs);
}

long SendSome(NativeSocket socket, const void* data, std::size_t length)
{
    return sp::Send(socket, data, length);
}

long ReceiveSome(NativeSocket socket, void* buffer, std::size_t length)
{
    return sp::Receive(socket, buffer, length);
}

std::vector<SocketAddressV4> ResolveIPv4(const std::string& hostUtf8, std::uint16_t port)
{
    return sp::ResolveIPv4(hostUtf8, std::to_string(port));
}

std::optional<PeerAddressV4> GetPeerAddressV4(NativeSocket socket)
{
    LocalAddressRecord record;
    std::memcpy(record.storage.data(), &kAddressFamilyIPv4, sizeof kAddressFamilyIPv4);
    if (!sp::GetPeerName(socket, record))
        return std::nullopt;
    std::uint16_t family;
    std::memcpy(&family, record.storage.data(), sizeof family);
    const std::uint8_t* bytes = record.storage.data();
    auto big16 = [bytes](int at) { return std::uint16_t(bytes[at] << 8 | bytes[at + 1]); };
    auto big32 = [bytes](int at) {
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8
            | bytes[at + 3];
    };
    // IPv4: port at 2, address at 4. IPv6 (dual-stack listeners): port at 2, and the last
    // four bytes of the address (20 to 23) are the IPv4 address of a mapped peer.
    if (family == kAddressFamilyIPv4)
        return PeerAddressV4 {big32(4), big16(2)};
    if (family == sp::AddressFamilyIPv6())
        return PeerAddressV4 {big32(20), big16(2)};
    return std::nullopt;
}

bool SendAll(NativeSocket socket, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const long sent = SendSome(socket, bytes, length);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= std::size_t(sent);
    }
    return true;
}

bool ReceiveExactly(NativeSocket socket, void* buffer, std::size_t length)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        const long received = ReceiveSome(socket, bytes, length);
        if (received <= 0)
            return false;
        bytes += received;
        length -= std::size_t(received);
    }
    return true;
}
