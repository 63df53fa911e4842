#pragma once

// The system's name for one of the single-instance objects (semaphore, shared memory,
// local server). Where Qt keeps such names in one space for the whole machine (POSIX: System V
// keys and sockets in the temporary directory), the user's id is added, so that two users never
// see each other's instance while one user's second start still finds the first. On Windows the
// names are kept as they are: they already belong to the user's session there.

#include <QString>

/// `name` scoped to the current user where the system's names are machine-wide.
QString UserScopedName(const QString& name);
