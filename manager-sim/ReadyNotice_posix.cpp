/*
 * Sends each state as one datagram from a short-lived socket and drops errors, so a failed notice
 * never stops the Manager.
 */
#include "manager-sim/ReadyNotice.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void Send(const char* state)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A socket in the abstract namespace is written with a leading "@".
    if (path.isEmpty() || path.size() >= int(sizeof(address.sun_path)) || (path[0] != '/' && path[0] != '@'))
        return;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // The length counts only the name's own bytes, because trailing zero bytes would become part
    // of an abstract name: "@ab" gives the offset of sun_path plus 3.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(path.size()));
    ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
}

} // namespace

void NotifyReady()
{
    Send("READY=1");
}

void NotifyStopping()
{
    Send("STOPPING=1");
}
