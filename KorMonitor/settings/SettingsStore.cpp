#include "KorMonitor/settings/SettingsStore.h"

#include "KorMonitor/settings/UserSettingsLocation.h"
#include "KorMonitor/settings/UserSettingsWriteLock.h"

#include <QStringList>
#include <QThread>

#include <optional>

namespace {

const QString kSearch = QStringLiteral("Search");
const QString kSettings = QStringLiteral("Settings");
const QString kManagers = QStringLiteral("Managers");

void ReadBool(QSettings& settings, const QString& key, bool* value)
{
    *value = settings.value(key, *value).toBool();
}

// Accepted only as an unsigned number within [minimum, maximum]; otherwise unchanged.
template <typename T>
void ReadNumber(QSettings& settings, const QString& key, quint32 minimum, quint32 maximum, T* value)
{
    bool ok = false;
    const uint number = settings.value(key).toUInt(&ok);
    if (ok && number >= minimum && number <= maximum)
        *value = T(number);
}

// The same entries in any order, each matched once.
bool SameEntries(const QVector<CBoundAgentRecord>& mine, QVector<CBoundAgentRecord> theirs)
{
    if (mine.size() != theirs.size())
        return false;
    for (const CBoundAgentRecord& record : mine) {
        const int at = theirs.indexOf(record);
        if (at < 0)
            return false;
        theirs.remove(at);
    }
    return true;
}

} // namespace

SearchSettings SettingsStore::GetSearchSettings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

void SettingsStore::SetSearchSettings(const SearchSettings& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = settings;
}

QVector<CBoundAgentRecord> SettingsStore::GetBoundAgents() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boundAgents;
}

void SettingsStore::SetBoundAgents(const QVector<CBoundAgentRecord>& agents)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boundAgents = agents;
}

void SettingsStore::Load()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The stored settings are given the cleaned values (a failure is ignored), but never
    // when they could not be read: a passing read error must not cost every bound Manager.
    if (ReadLocked())
        SaveLocked();
}

bool SettingsStore::WasUnreadable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unreadable;
}

void SettingsStore::Read()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReadLocked();
}

bool SettingsStore::ReadLocked()
{
    SearchSettings settings;
    // Qt reports a damaged file only to the first settings object that reads it (later ones
    // share its parsed copy): both reads below count.
    bool readable = false;
    {
        const std::unique_ptr<QSettings> stored = OpenUserSettings();
        stored->beginGroup(kSearch);
        ReadBool(*stored, QStringLiteral("UsePassive"), &settings.UsePassive);
        ReadBool(*stored, QStringLiteral("UseActive"), &settings.UseActive);
        ReadBool(*stored, QStringLiteral("UseDns"), &settings.UseDns);
        ReadNumber(*stored, QStringLiteral("PassivePort"), 1, 65535, &settings.PassivePort);
        ReadNumber(*stored, QStringLiteral("ActivePort"), 1, 65535, &settings.ActivePort);
        ReadNumber(*stored, QStringLiteral("Interval"), 1, 600, &settings.Interval);
        stored->endGroup();
        stored->beginGroup(kSettings);
        ReadNumber(*stored, QStringLiteral("UpdateSelectedInterval"), 1, 600, &settings.UpdateSelectedInterval);
        ReadNumber(*stored, QStringLiteral("UpdateUnselectedInterval"), 1, 600, &settings.UpdateUnselectedInterval);
        ReadNumber(*stored, QStringLiteral("SendRecvTimeout"), 1, 600, &settings.SendRecvTimeout);
        ReadBool(*stored, QStringLiteral("Resolve"), &settings.Resolve);
        stored->endGroup();
        readable = stored->status() == QSettings::NoError;
    }
    QVector<CBoundAgentRecord> kept;
    {
        const std::unique_ptr<QSettings> stored = OpenUserSettings();
        const QStringList entries = stored->value(kSettings + QLatin1Char('/') + kManagers).toStringList();
        readable = readable && stored->status() == QSettings::NoError;
        if (readable) {
            for (const QString& text : entries) {
                const CBoundAgentRecord record = CBoundAgentRecord::FromString(text);
                if (record.IsValid() && !record.HasConflictRange(kept.cbegin(), kept.cend()))
                    kept.append(record);
            }
        }
    }
    m_settings = settings;
    m_boundAgents = kept;
    m_unreadable = !readable;
    return readable;
}

bool SettingsStore::Save()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SaveLocked();
}

bool SettingsStore::SaveLocked()
{
    // Qt replaces the file whole (a new file, then a rename), so a save cut short leaves the
    // old list or the new one; the lock keeps what such a save leaves from holding up this one.
    // It outlives `stored`, whose destructor may still write.
    std::optional<UserSettingsWriteLock> writing;
    const std::unique_ptr<QSettings> stored = OpenUserSettings();
    writing.emplace(*stored);
    QStringList entries;
    for (const CBoundAgentRecord& record : qAsConst(m_boundAgents))
        entries << record.ToString();
    stored->setValue(kSettings + QLatin1Char('/') + kManagers, entries);
    stored->sync();
    if (stored->status() != QSettings::NoError)
        return false;

    stored->beginGroup(kSearch);
    stored->setValue(QStringLiteral("UsePassive"), m_settings.UsePassive);
    stored->setValue(QStringLiteral("UseActive"), m_settings.UseActive);
    stored->setValue(QStringLiteral("PassivePort"), int(m_settings.PassivePort));
    stored->setValue(QStringLiteral("ActivePort"), int(m_settings.ActivePort));
    stored->setValue(QStringLiteral("UseDns"), m_settings.UseDns);
    stored->setValue(QStringLiteral("Interval"), uint(m_settings.Interval));
    stored->endGroup();
    stored->beginGroup(kSettings);
    stored->setValue(QStringLiteral("UpdateSelectedInterval"), uint(m_settings.UpdateSelectedInterval));
    stored->setValue(QStringLiteral("UpdateUnselectedInterval"), uint(m_settings.UpdateUnselectedInterval));
    stored->setValue(QStringLiteral("Resolve"), m_settings.Resolve);
    stored->setValue(QStringLiteral("SendRecvTimeout"), uint(m_settings.SendRecvTimeout));
    stored->endGroup();
    stored->sync();
    return stored->status() == QSettings::NoError;
}

bool SettingsStore::operator==(const SettingsStore& other) const
{
    return this == &other
        || (GetSearchSettings() == other.GetSearchSettings() && SameEntries(GetBoundAgents(), other.GetBoundAgents()));
}

bool SettingsStore::SameInSettingsWindow(const SettingsStore& other) const
{
    return this == &other
        || (SameMonitoringFields(GetSearchSettings(), other.GetSearchSettings())
            && SameEntries(GetBoundAgents(), other.GetBoundAgents()));
}

void SettingsStore::AssignFrom(const SettingsStore& other)
{
    if (this == &other)
        return;
    // All or nothing: lock one, try the other; on failure let go, yield, start with the other.
    std::mutex* first = &m_mutex;
    std::mutex* second = &other.m_mutex;
    for (;;) {
        first->lock();
        if (second->try_lock())
            break;
        first->unlock();
        QThread::yieldCurrentThread();
        std::swap(first, second);
    }
    m_settings = other.m_settings;
    m_boundAgents = other.m_boundAgents;
    m_mutex.unlock();
    other.m_mutex.unlock();
}
