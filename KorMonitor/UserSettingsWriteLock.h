#pragma once

class QSettings;

/// Held while KorMonitor writes its user settings, so that writers in other processes take
/// turns. Where the settings are a file (not on Windows), a kernel lock on "<file>.writelock"
/// that ends with its holder, also with one that was killed; once it is held, what such a
/// writer can leave beside the file is cleared: Qt's own lock file ("<file>.lock"), which
/// would hold up the next save for half a minute when its writer was killed before it wrote
/// its process id into it, and Qt's new files ("<file>." and six letters) that were never
/// renamed over the file. Without the lock (the directory cannot be made) the save goes on
/// and reports its own failure.
class UserSettingsWriteLock {
public:
    explicit UserSettingsWriteLock(const QSettings& settings);
    ~UserSettingsWriteLock();
    UserSettingsWriteLock(const UserSettingsWriteLock&) = delete;
    UserSettingsWriteLock& operator=(const UserSettingsWriteLock&) = delete;

private:
    int m_fd = -1; ///< the locked file; -1 when not held
};
