#pragma once

// The system's names of the single-instance objects (the serialising semaphore or lock, the
// running instance's marker, the local server), scoped so that two users never see each other's instance while one
// user's second start still finds the first.
//
// POSIX: Qt keeps such names machine-wide (System V keys made from files in the temporary
// directory, sockets there), where another user could take them first. Every object therefore
// lives in a directory of the user's own (XDG_RUNTIME_DIR, else "korvan-<uid>" in the temporary
// directory): owned by the user, mode 0700, not a symbolic link. Without such a directory there
// are no names, and the program runs without the single-instance check rather than trust
// a place another user controls.
// Windows: the names stay as they are (the kernel objects belong to the session); the local
// server, a pipe and so machine-wide, gets the session's number.

#include <QString>

/// The scoped name of a single-instance object; empty when there is no safe place for it.
QString UserScopedName(const QString& name);
/// The scoped name of the local server for activation requests; empty when there is none.
QString ScopedServerName(const QString& name);
