#include "manager-sim/ManagerServer.h"

#include "manager-sim/ManagerProtocol.h"
#include "manager-sim/SharedBlockBuilder.h"

#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <random>

namespace {

// A client that does not complete its request in this time is dropped.
constexpr int kRequestTimeoutMs = 10000;

ManagerIdentity RandomIdentity()
{
    std::random_device device;
    ManagerIdentity identity {};
    // The identity starts as all zeros, which is what gets the loop going, and is drawn again
    // should the random bytes come out all zero.
    while (IsZeroIdentity(identity)) {
        for (std::uint8_t& byte : identity)
            byte = std::uint8_t(device());
    }
    return identity;
}

} // namespace

ManagerServer::ManagerServer(const ServerOptions& options, ClientCatalog catalog, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_catalog(std::move(catalog))
    , m_identity(options.identity)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ManagerServer::OnNewConnection);
    connect(&m_search, &QUdpSocket::readyRead, this, &ManagerServer::OnSearchDatagrams);
    connect(&m_announceTimer, &QTimer::timeout, this, &ManagerServer::OnAnnounce);
    connect(&m_churnTimer, &QTimer::timeout, this, [this] { m_catalog.Churn(); });
}

ManagerServer::~ManagerServer()
{
    // The block disappears with the Manager.
    m_block.Close();
}

bool ManagerServer::Start(QString* error)
{
    const ManagerSettings& settings = m_options.settings;
    const QHostAddress& address = m_options.address;
    if (!m_server.listen(address, settings.tcpPort)) {
        *error = QStringLiteral("cannot listen on %1 TCP port %2: %3")
                     .arg(address.toString())
                     .arg(settings.tcpPort)
                     .arg(m_server.errorString());
        return false;
    }
    // Search datagrams go to the broadcast address: they are received on any address.
    if (address != QHostAddress(QHostAddress::AnyIPv4) && !m_announcer.bind(address, 0)) {
        *error = QStringLiteral("cannot send announcements from %1: %2")
                     .arg(address.toString())
                     .arg(m_announcer.errorString());
        return false;
    }
    if (!m_search.bind(
            QHostAddress::AnyIPv4, settings.broadcastPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        *error = QStringLiteral("cannot bind UDP port %1: %2").arg(settings.broadcastPort).arg(m_search.errorString());
        return false;
    }
    if (m_options.publishBlock) {
        const std::size_t size
            = std::max<std::size_t>(SharedValueBlock::kBlockSize, std::size_t(BlockContent().size()));
        if (!m_block.Open(m_options.blockName, size, false)) {
            *error = m_block.LastError() == shared_mapping::kErrorAlreadyExists
                ? QStringLiteral("the shared block %1 is already published by another running Manager")
                      .arg(m_options.blockName)
                : QStringLiteral("cannot create the shared block %1 (error %2)")
                      .arg(m_options.blockName)
                      .arg(m_block.LastError());
            return false;
        }
        PublishBlock();
    }
    if (settings.monitoringEnabled) {
        const int intervalMs = int(std::max<quint32>(1, settings.datagramSendInterval)) * 1000;
        // Precise: coarse timers of many Managers in one process would be moved together, and
        // they would announce in bursts, as no Managers on many machines do.
        m_announceTimer.setTimerType(Qt::PreciseTimer);
        QTimer::singleShot(m_options.firstAnnouncementDelayMs, Qt::PreciseTimer, this, [this, intervalMs] {
            OnAnnounce();
            m_announceTimer.start(intervalMs);
        });
    }
    if (m_options.churnSeconds > 0)
        m_churnTimer.start(m_options.churnSeconds * 1000);
    return true;
}

QByteArray ManagerServer::BlockContent() const
{
    const FaultPlan& faults = m_options.faults;
    SharedBlockBuilder builder;
    QVector<QPair<QString, QByteArray>> tooLong;
    // The values are built from m_identity, not from the identity in the options, so a republished
    // block shows a changed identity. A name listed as both missing and too long is left out.
    for (const auto& value : SharedBlockBuilder::PublishedValues(m_options.settings, m_identity)) {
        if (faults.blockMissing.contains(value.first))
            continue;
        if (faults.blockTooLong.contains(value.first))
            tooLong.append({value.first, value.second + '\x01'});
        else
            builder.Add(value.first, value.second);
    }
    // Last, so that a reader of 464 bytes still finds every other value.
    for (const auto& value : tooLong)
        builder.Add(value.first, value.second);
    return builder.Build(faults.blockFormat.value_or(SharedValueBlock::kFormatVersion),
        faults.blockMarker.value_or(0xFFFF), faults.blockUsedLength);
}

void ManagerServer::PublishBlock()
{
    m_block.Publish(BlockContent()); // nothing while no block is published
}

void ManagerServer::OnNewConnection()
{
    const FaultPlan& faults = m_options.faults;
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Only the request is timed: a reply delayed on purpose, or a hang, is not cut short.
        auto* requestTimer = new QTimer(socket);
        requestTimer->setSingleShot(true);
        connect(requestTimer, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        if (!faults.hang)
            requestTimer->start(kRequestTimeoutMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, requestTimer] {
            // The flag lives on the socket because data can arrive in any number of pieces; it
            // limits a connection to one answer.
            if (socket->property("answered").toBool()) {
                socket->readAll(); // whatever follows the request is dropped
                return;
            }
            // An incomplete request stays in the socket's buffer: after 100 bytes nothing happens,
            // and the signal for the remaining 40 finds all 140.
            if (socket->bytesAvailable() < qint64(ManagerProtocol::kRequestSize))
                return;
            const QByteArray request = socket->read(qint64(ManagerProtocol::kRequestSize));
            socket->setProperty("answered", true);
            requestTimer->stop();
            if (!ManagerProtocol::IsQueryRequest(request)) {
                socket->abort();
                return;
            }
            // The magic has been checked by now, so even while hanging a request without it has
            // its connection aborted.
            if (m_options.faults.hang)
                return; // the connection stays open until the client or the stand-in ends it
            // With the socket as context, the delayed call is dropped if the client leaves and the
            // socket is deleted in the meantime.
            if (m_options.faults.replyDelayMs > 0)
                QTimer::singleShot(m_options.faults.replyDelayMs, socket, [this, socket] { Reply(socket); });
            else
                Reply(socket);
        });
    }
}

void ManagerServer::Reply(QTcpSocket* socket)
{
    const FaultPlan& faults = m_options.faults;
    // Replies are counted before any fault can cut them short, so one closed without an answer
    // counts too.
    ++m_replies;
    // With N = 2, replies 1 and 2 carry the old identity and the third draws a new one. Comparing
    // for equality makes this happen once, and the block is republished before the reply goes out
    // so that the two agree.
    if (faults.changeIdentityAfter > 0 && m_replies == faults.changeIdentityAfter + 1) {
        m_identity = RandomIdentity();
        PublishBlock();
        emit IdentityChanged();
    }
    if (faults.closeWithoutReply) {
        socket->abort();
        return;
    }
    // A bare container is its marker 0xFFFF alone: the payload is then all 0xFF bytes.
    const QByteArray payload = faults.bareContainers > 0 ? QByteArray(int(2 * faults.bareContainers), char(0xFF))
                                                         : ManagerProtocol::ClientPayload(m_catalog.Clients());
    // An oversize reply announces one byte more than the limit, but the header is sent alone,
    // without a payload.
    const quint32 payloadLength = faults.oversize ? ManagerProtocol::kMaxPayloadLength + 1 : quint32(payload.size());
    QByteArray header
        = ManagerProtocol::ReplyHeader(payloadLength, faults.zeroIdentity ? ManagerIdentity {} : m_identity);
    if (faults.badMagic)
        header[2] = 'X';

    // When several of these faults are set the first match wins: half a header (70 of 140 bytes)
    // comes before oversize, and oversize before half a payload.
    if (faults.truncateHeader)
        socket->write(header.left(header.size() / 2));
    else if (faults.oversize)
        socket->write(header);
    else if (faults.truncatePayload)
        socket->write(header + payload.left(payload.size() / 2));
    else
        socket->write(header + payload);
    // Unlike abort(), this lets the bytes already written go out before the connection closes.
    socket->disconnectFromHost();
}

void ManagerServer::OnSearchDatagrams()
{
    while (m_search.hasPendingDatagrams()) {
        char buffer[64];
        QHostAddress sender;
        const qint64 size = m_search.readDatagram(buffer, sizeof buffer, &sender);
        // A muted search is still read from the socket, otherwise the loop would find the same
        // datagram pending for ever.
        if (size < 0 || m_options.faults.muteSearch)
            continue;
        const std::optional<quint16> port = ManagerProtocol::SearchReplyPort(buffer, size);
        if (port && *port != 0)
            AnswerSearch(sender, *port);
    }
}

void ManagerServer::AnswerSearch(const QHostAddress& address, quint16 port)
{
    auto* socket = new QTcpSocket(this);
    QByteArray hello = ManagerProtocol::Hello(m_options.settings.tcpPort);
    if (m_options.faults.badHello)
        std::swap(hello.data()[2], hello.data()[3]);
    connect(socket, &QTcpSocket::connected, socket, [socket, hello] {
        socket->write(hello);
        socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
    QTimer::singleShot(kRequestTimeoutMs, socket, &QObject::deleteLater);
    if (m_options.address != QHostAddress(QHostAddress::AnyIPv4))
        socket->bind(m_options.address);
    socket->connectToHost(address, port);
}

QList<QHostAddress> ManagerServer::AnnouncementTargets() const
{
    const ManagerSettings& settings = m_options.settings;
    QList<QHostAddress> targets;
    if (!settings.monitoringEnabled)
        return targets;
    if (!settings.useMonitoringAddrs) {
        targets << QHostAddress::Broadcast;
        return targets;
    }
    for (const AddrPrefix& prefix : settings.monitoringAddrs) {
        if (prefix == AddrPrefix())
            continue; // an entry that could not be read (the store makes it 0.0.0.0/32)
        // The prefix holds its address in network byte order; it is converted so that the host
        // bits can be set arithmetically.
        const quint32 address = qFromBigEndian<quint32>(&prefix.address);
        // A network prefix means that network's broadcast address.
        const quint32 hostBits = prefix.prefixLength >= 32 ? 0 : (0xFFFFFFFFu >> prefix.prefixLength);
        targets << QHostAddress(address | hostBits);
    }
    return targets;
}

void ManagerServer::OnAnnounce()
{
    // Built afresh each time, so the first announcement after an identity change already carries
    // the new one.
    const QByteArray datagram = ManagerProtocol::Announcement(m_options.settings.tcpPort, m_identity);
    for (const QHostAddress& target : AnnouncementTargets())
        m_announcer.writeDatagram(datagram, target, m_options.settings.searchPort);
}
