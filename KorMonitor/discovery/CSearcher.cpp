#include "KorMonitor/discovery/CSearcher.h"

#include "KorMonitor/discovery/DiscoveryDatagrams.h"
#include "common/ManagerIdentityBytes.h"
#include "common/SharedValueBlock.h"
#include "KorMonitor/net/SocketLayer.h"

#include <QHostInfo>
#include <QNetworkDatagram>

#include <chrono>
#include <system_error>

CSearcher::CSearcher(const QString& localDomain)
    : m_dnsLookup(QDnsLookup::SRV, QString::fromStdString(DnsSearchName(localDomain.toStdString())))
{
    connect(&m_listener, &ActiveSearchListener::AgentConnected, this, &CSearcher::FoundManagerByActive);
    // Qt stops accepting after a failed accept (out of descriptors, say, during a flood of
    // connections): take connections again a moment later.
    connect(&m_listener, &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(1000, this, [this] {
            if (!m_stopped && m_listener.isListening())
                m_listener.resumeAccepting();
        });
    });
    connect(&m_udpSocket, &QUdpSocket::readyRead, this, &CSearcher::OnUdpDatagramReceived);
    connect(&m_dnsLookup, &QDnsLookup::finished, this, &CSearcher::OnDnsFinished);
    connect(&m_timer, &QTimer::timeout, this, &CSearcher::Search);
}

CSearcher::~CSearcher()
{
    StopSearching();
}

QString CSearcher::DefaultDomain()
{
    return QHostInfo::localDomainName();
}

void CSearcher::SetSearchSettings(const SearchSettings& settings)
{
    m_settings = settings;
}

void CSearcher::StartSearching()
{
    // Port 0 lets the system choose a free port. On failure no cycle starts and the timer stays
    // off.
    if (!m_listener.listen(QHostAddress::Any, 0)) {
        emit SystemError(uint(m_listener.serverError()));
        return;
    }
    Search();
}

bool CSearcher::StillRunning(const std::future<void>& task)
{
    // Waiting for zero seconds just asks for the state. An empty future counts as not running, so
    // a task that could not be started is tried again.
    return task.valid() && task.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::future<void> CSearcher::StartTask(std::function<void()> task)
{
    try {
        // The future of std::async waits for its task when it is overwritten or destroyed, so
        // callers test StillRunning() before they assign a new one; otherwise Search() would
        // block.
        return std::async(std::launch::async, std::move(task));
    } catch (const std::system_error&) {
        return std::future<void>(); // no thread now: this search waits for the next cycle
    }
}

void CSearcher::Search()
{
    if (m_stopped)
        return;
    m_timer.stop();

    if (!StillRunning(m_localTask))
        m_localTask = StartTask([this] { LookupLocalManager(); });

    if (m_settings.UseDns && !m_dnsInFlight) {
        m_dnsInFlight = true;
        m_dnsLookup.lookup();
    }

    if (m_settings.UseActive && !StillRunning(m_activeTask)) {
        // The task gets copies of the datagram and the port, so a later change of the settings
        // cannot reach it while it runs.
        const auto datagram = BuildSearchDatagram(m_listener.serverPort());
        const std::uint16_t activePort = m_settings.ActivePort;
        m_activeTask = StartTask([datagram, activePort] {
            BroadcastDatagram(std::vector<std::uint8_t>(datagram.begin(), datagram.end()), activePort);
        });
    }

    const quint16 passivePort = m_settings.PassivePort;
    const bool bound = m_udpSocket.state() == QAbstractSocket::BoundState;
    // A changed port also leads here: bound to 5000 with 5001 now set, the socket is closed and
    // bound anew. After a failed bind the state is not bound, so the next cycle tries again.
    if (m_settings.UsePassive && (!bound || m_udpSocket.localPort() != passivePort)) {
        m_udpSocket.close();
        m_udpSocket.bind(QHostAddress::Any, passivePort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        if (m_udpSocket.state() != QAbstractSocket::BoundState) {
            // The handler may switch passive search off and run Search again from here.
            emit UdpPortUnavailableError();
            m_udpSocket.close();
        }
    } else if (!m_settings.UsePassive && bound) {
        m_udpSocket.close();
    }

    // The setting counts seconds and the timer milliseconds: 30 becomes 30000. The wait starts at
    // the end of the cycle.
    m_timer.setInterval(int(m_settings.Interval) * 1000);
    m_timer.start();
}

void CSearcher::LookupLocalManager()
{
    if (const std::optional<LocalManagerInfo> local = ReadLocalManager()) {
        emit FoundLocalManager(IdentityToBytes(local->identity), local->port);
    }
}

void CSearcher::OnUdpDatagramReceived()
{
    // One datagram per notification; only its first 24 bytes are read.
    char buffer[kAnnouncementSize];
    QHostAddress sender;
    const qint64 size = m_udpSocket.readDatagram(buffer, sizeof buffer, &sender);
    if (size < 0)
        return;
    const std::optional<Announcement> announcement
        = ParseAnnouncement(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(size));
    if (!announcement)
        return;
    bool isIPv4 = false;
    const quint32 address = sender.toIPv4Address(&isIPv4);
    emit FoundManagerByPassive(IdentityToBytes(announcement->identity), isIPv4 ? address : 0, announcement->port);
}

void CSearcher::OnDnsFinished()
{
    // Cleared before the error test, so that a failed look-up does not keep later cycles from
    // asking again.
    m_dnsInFlight = false;
    if (m_dnsLookup.error() != QDnsLookup::NoError)
        return;
    for (const QDnsServiceRecord& record : m_dnsLookup.serviceRecords())
        emit FoundManagerByDns(record.target(), record.port());
}

void CSearcher::StopSearching()
{
    m_stopped = true;
    m_udpSocket.close();
    m_timer.stop();
    if (m_listener.isListening())
        m_listener.pauseAccepting(); // accepting is never resumed
    // The local task uses this object and must end before it is destroyed. Resetting the futures
    // lets a second call, such as the destructor's, pass over them.
    if (m_localTask.valid())
        m_localTask.wait();
    m_localTask = std::future<void>();
    if (m_activeTask.valid())
        m_activeTask.wait();
    m_activeTask = std::future<void>();
    m_dnsLookup.abort();
    m_dnsInFlight = false;
}
