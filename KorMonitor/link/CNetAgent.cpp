#include "link/CNetAgent.h"

#include "discovery/CNameInfoGetter.h"
#include "discovery/DiscoveryDatagrams.h"
#include "link/QueryProtocol.h"
#include "discovery/SocketLayer.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QScopeGuard>

#include <algorithm>
#include <system_error>

namespace {

std::atomic<int> g_sendRecvTimeoutMs{10000};
std::atomic<int> g_liveWorkers{0};

SocketAddressV4 ZeroAddress()
{
    SocketAddressV4 address;
    address.family = 0;
    return address;
}

bool IsZeroAddress(const SocketAddressV4& address)
{
    return address.family == 0 && address.addressNetworkOrder == 0 && address.portNetworkOrder == 0;
}

} // namespace

void SetSendRecvTimeout(int milliseconds)
{
    g_sendRecvTimeoutMs.store(milliseconds);
}

int GetSendRecvTimeout()
{
    return g_sendRecvTimeoutMs.load();
}

CNetAgent::CNetAgent(const SocketAddressV4& sender, const ManagerIdentity& identity)
    : m_port(sender.PortHostOrder())
    , m_peerAddress(sender)
    , m_identity(identity)
{
    ResolveName();
}

CNetAgent::CNetAgent(quint16 port, const ManagerIdentity& identity)
    : m_hostName(QStringLiteral("localhost"))
    , m_port(port)
    , m_peerAddress(MakeSocketAddress(0x7F000001, port))
    , m_identity(identity)
{
    m_isLocalManager = true;
    ResolveName();
}

CNetAgent::CNetAgent(const QString& hostName, quint16 port)
    : m_hostName(hostName)
    , m_port(port)
    , m_peerAddress(ZeroAddress())
{
}

CNetAgent::CNetAgent(const CBoundAgentRecord& record)
    : m_hostName(record.GetAddress())
    , m_visibleName(record.GetName())
    , m_port(record.GetPort())
    , m_peerAddress(ZeroAddress())
{
    m_isBound = true;
}

CNetAgent::CNetAgent(TrackedSocket connection, const SocketAddressV4& peer)
    : m_peerAddress(ZeroAddress())
{
    std::uint8_t hello[kManagerHelloSize];
    std::size_t received = 0;
    // An accepted socket may inherit the listener's non-blocking mode (on Windows it does):
    // the hello is read with a blocking receive and its time-out.
    if (SetBlocking(connection.handle(), false) && SetReceiveTimeout(connection.handle(), GetSendRecvTimeout())) {
        while (received < sizeof hello) {
            const long count = ReceiveSome(connection.handle(), hello + received, sizeof hello - received);
            if (count <= 0)
                break;
            received += std::size_t(count);
        }
    }
    connection.close();
    if (const std::optional<std::uint16_t> port = ParseManagerHello(hello, received)) {
        m_port = *port;
        m_peerAddress = MakeSocketAddress(peer.AddressHostOrder(), *port);
        ResolveName();
    }
}

CNetAgent::~CNetAgent()
{
    if (m_worker.joinable()) {
        if (m_worker.get_id() == std::this_thread::get_id())
            qFatal("CNetAgent destroyed on its own polling thread");
        RequestStop();
        m_worker.join();
    }
}

void CNetAgent::RequestStop()
{
    m_stopRequested = true;
    m_wakeEvent.Set();
}

bool CNetAgent::StartPolling(int intervalMs)
{
    Q_ASSERT(!m_worker.joinable());
    m_pollInterval = intervalMs;
    try {
        m_worker = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CNetAgent::SetPollInterval(int intervalMs)
{
    m_pollInterval = intervalMs;
}

void CNetAgent::PollNow()
{
    m_wakeEvent.Set();
}

void CNetAgent::Unbind()
{
    m_reresolvePending = true;
    m_isBound = false;
    m_wakeEvent.Set();
}

void CNetAgent::MakeBound(const CBoundAgentRecord& record)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_isBound = true;
    m_visibleName = record.GetName();
    m_hostName = record.GetAddress();
}

void CNetAgent::SetVisibleName(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_visibleName = text;
}

QString CNetAgent::GetVisibleName() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_visibleName.isEmpty())
        return m_visibleName;
    if (!m_hostName.isEmpty())
        return m_hostName;
    return QStringLiteral("Неизвестно");
}

QString CNetAgent::GetHostName() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_hostName;
}

quint16 CNetAgent::GetPort() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_port;
}

ManagerIdentity CNetAgent::GetIdentity() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_identity;
}

bool CNetAgent::HasIdentity() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return !IsZeroIdentity(m_identity);
}

bool CNetAgent::HasIdentity(const ManagerIdentity& identity) const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_identity == identity;
}

bool CNetAgent::Matches(const QString& host, quint16 port) const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_port == port && m_hostName.compare(host, Qt::CaseInsensitive) == 0;
}

bool CNetAgent::Matches(const CBoundAgentRecord& record) const
{
    return Matches(record.GetAddress(), record.GetPort());
}

QVector<CClientRecord> CNetAgent::GetClients() const
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    return m_clients;
}

bool CNetAgent::Probe()
{
    if (IsBound() || HasIdentity())
        return true;
    const bool answered = Query();
    m_failureCount = answered ? 0 : kOffline;
    return answered;
}

bool CNetAgent::Reconfirm()
{
    if (IsBound())
        return true;
    ResolveName();
    if (m_failureCount.load() == kOffline)
        return Query();
    return true;
}

void CNetAgent::ResolveName()
{
    SocketAddressV4 peer;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        peer = m_peerAddress;
    }
    if (IsZeroAddress(peer))
        return;
    if (IsLocalAddress(peer.addressNetworkOrder)) {
        const QString name = QHostInfo::localHostName();
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_hostName = name;
        m_isLocalManager = true;
        return;
    }
    // Blocks until the look-up ends; never called on the GUI thread.
    const QString name = CNameInfoGetter::instance()->LookupNow(QHostAddress(peer.AddressHostOrder()));
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_hostName = name;
}

TrackedSocket CNetAgent::Connect()
{
    SocketAddressV4 peer;
    QString host;
    quint16 port;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        peer = m_peerAddress;
        host = m_hostName;
        port = m_port;
    }
    // After ShutdownSockets nothing may wait any more, not even for the resolver.
    if (!SocketsOpen())
        return TrackedSocket();
    const int timeoutMs = GetSendRecvTimeout();
    if (!IsZeroAddress(peer)) {
        TrackedSocket socket = ConnectWithTimeout(peer, timeoutMs);
        if (socket.isValid())
            return socket;
    }
    if (host.isEmpty() || port == 0 || !SocketsOpen())
        return TrackedSocket();
    for (const SocketAddressV4& address : ResolveHost(host, port)) {
        TrackedSocket socket = ConnectWithTimeout(address, timeoutMs);
        if (!socket.isValid())
            continue;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_peerAddress = address;
            m_port = address.PortHostOrder();
        }
        if (IsLocalAddress(address.addressNetworkOrder))
            m_isLocalManager = true;
        return socket;
    }
    return TrackedSocket();
}

std::vector<SocketAddressV4> CNetAgent::ResolveHost(const QString& host, quint16 port)
{
    // An address text needs no look-up; a name is resolved by the look-up thread, whose
    // waits end at once when the program tears down.
    const QHostAddress literal(host);
    bool isIPv4 = false;
    const quint32 address = literal.toIPv4Address(&isIPv4);
    if (isIPv4)
        return {MakeSocketAddress(address, port)};
    if (!literal.isNull())
        return {};
    std::vector<SocketAddressV4> addresses;
    for (quint32 resolved : CNameInfoGetter::instance()->ResolveNow(host))
        addresses.push_back(MakeSocketAddress(resolved, port));
    return addresses;
}

QueryOutcome CNetAgent::QueryWithOutcome()
{
    TrackedSocket socket = Connect();
    if (!socket.isValid())
        return QueryOutcome::NoConnection;
    const int timeoutMs = GetSendRecvTimeout();
    if (!SetSendTimeout(socket.handle(), timeoutMs) || !SetReceiveTimeout(socket.handle(), timeoutMs))
        return QueryOutcome::NoTimeouts;
    const auto request = BuildQueryRequest();
    if (!SendAll(socket.handle(), request.data(), request.size()))
        return QueryOutcome::RequestNotSent;
    std::uint8_t header[kReplyHeaderSize];
    if (!ReceiveExactly(socket.handle(), header, sizeof header))
        return QueryOutcome::NoHeader;
    const std::optional<ReplyHeader> reply = CheckReplyHeader(header, sizeof header);
    if (!reply)
        return QueryOutcome::NotAReply;
    PayloadBuffer& payload = m_payload;
    const auto trim = qScopeGuard([&payload] { payload.Trim(); }); // whatever the outcome
    if (!payload.Receive(socket.handle(), reply->payloadLength))
        return QueryOutcome::PayloadCut;
    socket.close();

    quint32 managerAddress;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (reply->identity != m_identity) {
            m_identity = reply->identity;
            emit GuidChanged(); // connected queued: no receiver runs under the lock
        }
        if (IsZeroIdentity(m_identity))
            return QueryOutcome::NoIdentity;
        managerAddress = m_peerAddress.AddressHostOrder();
    }
    QVector<CClientRecord> clients = ParseClientList(payload.data(), payload.size(), managerAddress);
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    m_clients.swap(clients);
    return QueryOutcome::Answered;
}

int CNetAgent::LiveWorkers()
{
    return g_liveWorkers.load();
}

void CNetAgent::Run()
{
    ++g_liveWorkers;
    for (;;) {
        if (m_reresolvePending.load()) {
            ResolveName();
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_visibleName.clear();
            }
            emit WentOnline();
            m_reresolvePending = false;
        }
        if (Query()) {
            if (m_failureCount.exchange(0) != 0)
                emit WentOnline();
            else
                emit ClientRecordListUpdated();
        } else {
            const int old = m_failureCount.load();
            m_failureCount = std::min(old + 1, kOffline);
            if (old == kOffline - 1) {
                emit WentOffline();
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_identity.fill(0);
            } else if (old == 0) {
                emit StartLagging();
            }
        }
        m_wakeEvent.WaitFor(m_pollInterval.load());
        if (m_stopRequested.load())
            break;
    }
    --g_liveWorkers;
}
