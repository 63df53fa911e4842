#include "common/InstanceClaim.h"

#include "common/UserScopedName.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct InstanceClaim::State {
    int fd = -1; ///< the locked file while this process is the running instance
};

InstanceClaim::InstanceClaim()
    : m_state(std::make_unique<State>())
{
}

InstanceClaim::~InstanceClaim()
{
    // The file stays: removing it could let a later start lock a new file while an older
    // instance still holds the removed one.
    if (m_state->fd >= 0)
        ::close(m_state->fd);
}

namespace {

// A file of the user's own in the private directory, opened without following links; -1 when
// there is none.
int OpenPrivateFile(const QString& name)
{
    if (name.isEmpty())
        return -1;
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int Lock(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

} // namespace

bool InstanceClaim::Claim(const QString& key, const std::function<void()>& becomeOwner)
{
    // Serialised, so that a second start finds the first one's server already listening.
    const int serializer = OpenPrivateFile(UserScopedName(key + QStringLiteral("_SEMAPHORE")));
    const bool serialised = serializer >= 0 && Lock(serializer, LOCK_EX) == 0;

    bool running = false;
    const int fd = OpenPrivateFile(UserScopedName(key + QStringLiteral("_SHARED_MEM")));
    if (fd >= 0) {
        const int error = Lock(fd, LOCK_EX | LOCK_NB);
        if (error == 0) {
            m_state->fd = fd;
            if (becomeOwner)
                becomeOwner();
        } else {
            running = error == EWOULDBLOCK;
            ::close(fd);
        }
    }
    // Without the file (no private directory) the program runs without the check.

    if (serialised)
        Lock(serializer, LOCK_UN);
    if (serializer >= 0)
        ::close(serializer);
    return running;
}
