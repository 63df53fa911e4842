#pragma once

// The check shared by QSingleInstanceGuard and SingleInstanceLock.

#include <QString>

#include <functional>

class InstanceLock;
class QSharedMemory;

/// Decides whether another instance for `key` runs, serialised across processes by the system
/// semaphore `key` + "_SEMAPHORE" (initial count 1), so that two starts at the same moment cannot
/// both win: attaches `memory` to the segment `key` + "_SHARED_MEM" when one exists, otherwise
/// creates it (1 byte). A segment left over from a killed instance is taken over (`lock`). When
/// this process becomes the running instance, `becomeOwner` runs while the semaphore is still
/// held. True when another instance runs. Failures to create the segment are not reported: the
/// program then runs unprotected.
bool ClaimSingleInstance(
    const QString& key, QSharedMemory& memory, InstanceLock& lock, const std::function<void()>& becomeOwner);
