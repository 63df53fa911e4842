#pragma once

class QSettings;

/// Held while KorMonitor writes its user settings, so that writers in other processes take
/// turns. Where the settings are a file (not on Windows), a kernel lock on "<file>.writelock"
/// that ends with its holder, also with one that was killed; once it is held, Qt's own lock
/// file ("<file>.lock") of a writer that is gone is removed: left by a writer killed before it
/// wrote its process id into it, it would hold up the next save for half a minute. (A new
/// file Qt wrote but never renamed over the settings, "<file>." and six letters, stays: such a
/// name cannot be told from a file of the user's, "<file>.backup".) Without the lock (the
/// directory cannot be made) the save goes on and reports its own failure.
class UserSettingsWriteLock {
public:
    explicit UserSettingsWriteLock(const QSettings& settings);
    ~UserSettingsWriteLock();
    UserSettingsWriteLock(const UserSettingsWriteLock&) = delete;
    UserSettingsWriteLock& operator=(const UserSettingsWriteLock&) = delete;

private:
    int m_fd = -1; ///< the locked file; -1 when not held
};
