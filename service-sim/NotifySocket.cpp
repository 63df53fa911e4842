/*
 * Receives a service's readiness messages on a Unix datagram socket and turns them into the Ready
 * signal. The constructor publishes descriptor and path after bind succeeds, so a failure at any
 * step leaves the object closed.
 */
#include "service-sim/NotifySocket.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(QObject* parent)
    : QObject(parent)
{
    const QString path = m_dir.filePath(QStringLiteral("notify"));
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, which keeps room for the terminating zero.
    if (!m_dir.isValid() || encoded.size() >= int(sizeof(address.sun_path)))
        return;
    std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_path = path;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &NotifySocket::OnReadable);
}

NotifySocket::~NotifySocket()
{
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void NotifySocket::OnReadable()
{
    // Every waiting datagram, at most a bounded number per wake-up.
    for (int i = 0; i < 64; ++i) {
        char buffer[4096];
        const ssize_t length = ::recv(m_fd, buffer, sizeof(buffer), 0);
        // The socket is non-blocking, so an empty queue ends the loop here. Datagrams beyond the
        // 64th wake the notifier again.
        if (length < 0)
            return;
        const QList<QByteArray> lines = QByteArray(buffer, int(length)).split('\n');
        if (lines.contains(QByteArrayLiteral("READY=1")))
            emit Ready();
    }
}
