#pragma once

// The check shared by QSingleInstanceGuard and SingleInstanceLock, and what marks the running
// instance for its whole lifetime.
//
// Windows: the system semaphore key + "_SEMAPHORE" (initial count 1) serialises the check; the
// shared memory segment key + "_SHARED_MEM" (1 byte) marks the running instance, and ends with
// the last process that holds it, also a killed one.
// POSIX: Qt's System V objects there outlive a killed owner and take their keys from files in
// the shared temporary directory, where another user could make them first. The running
// instance is marked instead by an exclusive lock on the file key + "_SHARED_MEM" in the user's
// private directory (UserScopedName): taking it is atomic, so two starts at the same moment
// cannot both win, and the system releases it however the process ends, so a crashed instance
// never blocks a later start.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class InstanceClaim final {
public:
    InstanceClaim();
    ~InstanceClaim();
    Q_DISABLE_COPY_MOVE(InstanceClaim)

    /// True when another instance for `key` runs. Otherwise this process becomes the running
    /// instance until this object is destroyed, and `becomeOwner` runs while the check is
    /// still serialised. Failures to create the marker are not reported: the program then
    /// runs unprotected.
    bool Claim(const QString& key, const std::function<void()>& becomeOwner);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
