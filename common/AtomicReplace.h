#pragma once

// Replacing a file whole, so that a writer killed at any moment (or a power cut after a
// replace has returned) leaves the old file or the new one, never a damaged one. POSIX only
// (built for no other system); the Manager's registry file is written this way.

#include <QByteArray>
#include <QString>

namespace atomic_replace {

/// Writes `bytes` to a new file beside `target` ("<target>.tmp" and a random 32-bit number in
/// lower-case hexadecimal without leading zeros, made exclusively), gives it the old file's
/// owner, group and mode (a new file gets mode 0666 less the umask), syncs it, renames it over
/// `target` and syncs the directory. 0, or an errno: EPERM when the new file cannot be given
/// the old one's owner, EIO when a write makes no progress. On failure `target` is untouched
/// and the new file removed. Writers of one target take turns under a lock of their own.
int Replace(const QString& target, const QByteArray& bytes);

/// Removes the new files of writers killed before their rename: only plain files named
/// exactly as Replace() names them. Call it while holding the writers' lock, when no other
/// writer can be writing one.
void RemoveLeftovers(const QString& target);

} // namespace atomic_replace
