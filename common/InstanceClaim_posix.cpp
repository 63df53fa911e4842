#include "common/InstanceClaim.h"

#include "common/FileLock.h"
#include "common/UserScopedName.h"

#include <cerrno>
#include <utility>

struct InstanceClaim::State {
    FileLock marker; ///< held while this process is the running instance
};

InstanceClaim::InstanceClaim()
    : m_state(std::make_unique<State>())
{
}

// The file stays: removing it could let a later start lock a new file while an older
// instance still holds the removed one.
InstanceClaim::~InstanceClaim() = default;

namespace {

// Files of the user's own in the private directory, opened without following links; no name
// where there is no such directory.
int LockPrivateFile(FileLock& lock, const QString& name, FileLock::Wait wait)
{
    if (name.isEmpty())
        return ENOENT;
    return lock.Acquire(name, FileLock::kCreate | FileLock::kOwnFile, 0600, wait);
}

} // namespace

bool InstanceClaim::Claim(const QString& key, const std::function<void()>& becomeOwner)
{
    // Serialised, so that a second start finds the first one's server already listening.
    // (Without the lock the check goes on unserialised.)
    FileLock serializer;
    LockPrivateFile(serializer, UserScopedName(key + QStringLiteral("_SEMAPHORE")), FileLock::Wait::Block);

    FileLock marker;
    const int error
        = LockPrivateFile(marker, UserScopedName(key + QStringLiteral("_SHARED_MEM")), FileLock::Wait::Refuse);
    if (error == 0) {
        m_state->marker = std::move(marker);
        if (becomeOwner)
            becomeOwner();
    }
    // Without the file (no private directory) the program runs without the check.
    return error == EWOULDBLOCK;
}
