#include "KorMonitor/link/ManagerExchange.h"

#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/net/SocketLayer.h"
#include "KorMonitor/link/QueryProtocol.h"

#include <QHostAddress>
#include <QScopeGuard>

#include <atomic>

namespace {

std::atomic<int> g_sendRecvTimeoutMs {10000};

} // namespace

void SetSendRecvTimeout(int milliseconds)
{
    g_sendRecvTimeoutMs.store(milliseconds);
}

int GetSendRecvTimeout()
{
    return g_sendRecvTimeoutMs.load();
}

// The known address goes first; if it fails, the name is resolved again, which can find a Manager
// that has moved. Each address tried may take the full time-out.
ManagerExchange::Connection ManagerExchange::Connect(const Target& target)
{
    Connection connection;
    // After ShutdownSockets nothing may wait any more, not even for the resolver.
    if (!SocketsOpen())
        return connection;
    const int timeoutMs = GetSendRecvTimeout();
    if (target.peer) {
        connection.socket = ConnectWithTimeout(*target.peer, timeoutMs);
        if (connection.socket.isValid()) {
            connection.address = *target.peer;
            return connection;
        }
    }
    // The sockets may have been shut down during the first attempt, hence the second test.
    if (target.host.isEmpty() || target.port == 0 || !SocketsOpen())
        return connection;
    for (const SocketAddressV4& address : ResolveHost(target.host, target.port)) {
        connection.socket = ConnectWithTimeout(address, timeoutMs);
        if (!connection.socket.isValid())
            continue;
        connection.address = address;
        connection.byName = true;
        return connection;
    }
    return connection;
}

std::vector<SocketAddressV4> ManagerExchange::ResolveHost(const QString& host, quint16 port)
{
    // An address text needs no look-up; a name is resolved by the look-up thread, whose
    // waits end at once when the program tears down.
    const QHostAddress literal(host);
    bool isIPv4 = false;
    const quint32 address = literal.toIPv4Address(&isIPv4);
    if (isIPv4)
        return {MakeSocketAddress(address, port)};
    // A valid address that is not IPv4 does not fit SocketAddressV4 and must not go to the
    // resolver as a name.
    if (!literal.isNull())
        return {};
    std::vector<SocketAddressV4> addresses;
    for (quint32 resolved : CNameInfoGetter::instance()->ResolveNow(host))
        addresses.push_back(MakeSocketAddress(resolved, port));
    return addresses;
}

ManagerExchange::Result ManagerExchange::Run(const Target& target)
{
    Result result;
    Connection connection = Connect(target);
    TrackedSocket& socket = connection.socket;
    if (!socket.isValid())
        return result; // NoConnection
    // Set before the steps that can still fail, so the caller keeps the address even if the query
    // does not succeed.
    if (connection.byName)
        result.reachedByName = connection.address;
    const int timeoutMs = GetSendRecvTimeout();
    if (!SetSendTimeout(socket.handle(), timeoutMs) || !SetReceiveTimeout(socket.handle(), timeoutMs)) {
        result.outcome = QueryOutcome::NoTimeouts;
        return result;
    }
    const auto request = BuildQueryRequest();
    if (!SendAll(socket.handle(), request.data(), request.size())) {
        result.outcome = QueryOutcome::RequestNotSent;
        return result;
    }
    std::uint8_t header[kReplyHeaderSize];
    if (!ReceiveExactly(socket.handle(), header, sizeof header)) {
        result.outcome = QueryOutcome::NoHeader;
        return result;
    }
    const std::optional<ReplyHeader> reply = CheckReplyHeader(header, sizeof header);
    if (!reply) {
        result.outcome = QueryOutcome::NotAReply;
        return result;
    }
    // Runs on return, after ParseClientList has read the buffer.
    const auto trim = qScopeGuard([this] { m_payload.Trim(); }); // whatever the outcome
    if (!m_payload.Receive(socket.handle(), reply->payloadLength)) {
        result.outcome = QueryOutcome::PayloadCut;
        return result;
    }
    // The whole reply is in memory, so the connection need not stay open during parsing.
    socket.close();

    // Filled in even when zero, which tells a reply without identity from no reply.
    result.identity = reply->identity;
    if (IsZeroIdentity(reply->identity)) {
        result.outcome = QueryOutcome::NoIdentity;
        return result;
    }
    // A client on the Manager's own machine is shown at the address reached.
    result.clients = ParseClientList(m_payload.data(), m_payload.size(), connection.address.AddressHostOrder());
    result.outcome = QueryOutcome::Answered;
    return result;
}
