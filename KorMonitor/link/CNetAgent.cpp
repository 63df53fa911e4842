#include "KorMonitor/link/CNetAgent.h"

#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/discovery/DiscoveryDatagrams.h"
#include "KorMonitor/net/SocketLayer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <system_error>

namespace {

std::atomic<int> g_liveWorkers {0};
std::atomic<quint64> g_identityChanges {0};

SocketAddressV4 ZeroAddress()
{
    SocketAddressV4 address;
    address.family = 0;
    return address;
}

// All zero means that no address is known yet: ResolveName then does nothing, and ExchangeTarget
// gives no peer, so the connection goes by host name.
bool IsZeroAddress(const SocketAddressV4& address)
{
    return address.family == 0 && address.addressNetworkOrder == 0 && address.portNetworkOrder == 0;
}

} // namespace

CNetAgent::CNetAgent(const SocketAddressV4& sender, const ManagerIdentity& identity)
    : m_port(sender.PortHostOrder())
    , m_peerAddress(sender)
    , m_identity(identity)
    , m_identityDigest(Digest(identity))
{
    m_reresolvePending = !NameFromAddress();
}

CNetAgent::CNetAgent(quint16 port, const ManagerIdentity& identity)
    : m_hostName(QStringLiteral("localhost"))
    , m_port(port)
    , m_peerAddress(MakeSocketAddress(0x7F000001, port))
    , m_identity(identity)
    , m_identityDigest(Digest(identity))
    , m_source(AgentSource::Local)
{
    m_isLocalManager = true;
    m_reresolvePending = !NameFromAddress();
}

CNetAgent::CNetAgent(const QString& hostName, quint16 port)
    : m_hostName(hostName)
    , m_port(port)
    , m_peerAddress(ZeroAddress())
    , m_source(AgentSource::Dns)
{
}

CNetAgent::CNetAgent(const CBoundAgentRecord& record)
    : m_hostName(record.GetAddress())
    , m_visibleName(record.GetName())
    , m_port(record.GetPort())
    , m_peerAddress(ZeroAddress())
    , m_source(AgentSource::Bound)
{
    m_isBound = true;
}

CNetAgent::CNetAgent(TrackedSocket connection, const SocketAddressV4& peer)
    : m_peerAddress(ZeroAddress())
    , m_source(AgentSource::Active)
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
        m_reresolvePending = !NameFromAddress();
    }
}

// The worker uses the members until Run returns, so it must be joined first; that waits for a
// query in progress. A thread cannot join itself, hence the check.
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
    // The flag goes first: a worker woken before it was set would miss it and poll again.
    m_stopRequested = true;
    m_wakeEvent.Set();
}

bool CNetAgent::StartPolling(int intervalMs)
{
    // Assigning to a std::thread that is still joinable ends the program.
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
    // During a query the signal is kept, so the next wait ends at once.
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

bool CNetAgent::IdentityIs(const ManagerIdentity& identity) const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_identity == identity;
}

void CNetAgent::SetIdentity(const ManagerIdentity& identity)
{
    const bool changed = identity != m_identity;
    m_identity = identity;
    m_identityDigest.store(Digest(identity), std::memory_order_relaxed);
    // After the digest: whoever reads the new count reads the new digest.
    if (changed)
        g_identityChanges.fetch_add(1, std::memory_order_release);
}

quint64 CNetAgent::IdentityChanges()
{
    return g_identityChanges.load(std::memory_order_acquire);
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

// A failed query sets the health to off-line at once, without counting up to 5. The shortcut for a
// bound or known Manager changes no health, so a new entry stays off-line until its first answered
// poll.
bool CNetAgent::Probe()
{
    if (IsBound() || HasIdentity())
        return true;
    const bool answered = Query();
    NoteQuery(answered);
    m_failureCount = answered ? 0 : kOffline;
    return answered;
}

void CNetAgent::NoteQuery(bool answered)
{
    // At least 1, because 0 means that it never answered.
    if (answered)
        m_lastAnswerMs = std::max<qint64>(1, QDateTime::currentMSecsSinceEpoch());
    m_hasBeenQueried = true;
}

// Unlike in Probe, a failure leaves the count as it was.
bool CNetAgent::Confirm()
{
    const bool answered = Query();
    NoteQuery(answered);
    if (answered)
        m_failureCount = 0;
    return answered;
}

bool CNetAgent::Reconfirm()
{
    if (IsBound())
        return true;
    // Named after the address it answered at; the look-up of its name is the polling
    // thread's.
    if (!NameFromAddress())
        m_reresolvePending = true;
    if (m_failureCount.load() == kOffline)
        return Query();
    return true;
}

bool CNetAgent::NameFromAddress()
{
    SocketAddressV4 peer;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        peer = m_peerAddress;
    }
    if (IsZeroAddress(peer))
        return true; // no address to name it after
    const bool local = IsLocalAddress(peer.addressNetworkOrder);
    const QString name = local ? QHostInfo::localHostName() : QHostAddress(peer.AddressHostOrder()).toString();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_hostName = name;
    if (local)
        m_isLocalManager = true;
    return local;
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
    if (!m_isBound) // bound meanwhile: the user's name for it stays
        m_hostName = name;
}

ManagerExchange::Target CNetAgent::ExchangeTarget() const
{
    ManagerExchange::Target target;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!IsZeroAddress(m_peerAddress))
        target.peer = m_peerAddress;
    target.host = m_hostName;
    target.port = m_port;
    return target;
}

void CNetAgent::NoteReachedByName(const SocketAddressV4& address)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_peerAddress = address;
        m_port = address.PortHostOrder();
    }
    if (IsLocalAddress(address.addressNetworkOrder))
        m_isLocalManager = true;
}

TrackedSocket CNetAgent::Connect()
{
    ManagerExchange::Connection connection = ManagerExchange::Connect(ExchangeTarget());
    if (connection.socket.isValid() && connection.byName)
        NoteReachedByName(connection.address);
    return std::move(connection.socket);
}

QueryOutcome CNetAgent::QueryWithOutcome()
{
    ManagerExchange::Result result = m_exchange.Run(ExchangeTarget());
    if (result.reachedByName)
        NoteReachedByName(*result.reachedByName);
    if (!result.identity)
        return result.outcome;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        changed = *result.identity != m_identity;
        SetIdentity(*result.identity);
    }
    if (changed)
        emit GuidChanged();
    if (result.outcome != QueryOutcome::Answered)
        return result.outcome; // no identity: the last client list stays
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    m_clients.swap(result.clients);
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
        // A found entry is named here before its first query, an unbound one again.
        if (m_reresolvePending.exchange(false) && !IsBound()) {
            ResolveName();
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                if (!m_isBound)
                    m_visibleName.clear();
            }
            emit WentOnline();
        }
        const bool answered = Query();
        NoteQuery(answered);
        if (answered) {
            emit ClientListReceived();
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
                SetIdentity(ManagerIdentity {});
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
