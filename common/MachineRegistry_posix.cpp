#include "common/MachineRegistry.h"

#include "common/AtomicReplace.h"
#include "common/FileLock.h"
#include "common/RegFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>

namespace {

const QString kMachineRoot = QStringLiteral("HKEY_LOCAL_MACHINE");
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorWriteFault = 29;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorDiskFull = 112;

std::uint32_t ErrorOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return MachineRegistry::kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    default:
        return kErrorWriteFault;
    }
}

// The machine's keys in one registry export file. The changes made through open keys are
// kept (and read back through every key of this object) until a key is closed; then they
// are written in one go: under the writers' lock, the file is read afresh, changed and
// replaced whole (new file beside it with the old one's owner and mode, then rename). A
// writer killed at any moment leaves the old file or the new one, never a damaged one.
class FileRegistry final : public MachineRegistry {
public:
    explicit FileRegistry(const QString& path)
        : m_path(path)
    {
    }

    ~FileRegistry() override
    {
        if (!m_pending.isEmpty())
            Flush();
    }

    std::uint32_t OpenKey(Key parent, const QString& path, std::uint32_t access, Key* key) override
    {
        if (!IsOpen(parent))
            return kErrorInvalidHandle;
        const QString full = FullPath(parent, path);
        const std::optional<RegFile> file = View();
        if (!file || !KeyExists(*file, full))
            return kErrorFileNotFound;
        *key = NewHandle(full, access);
        return 0;
    }

    std::uint32_t CreateKey(Key parent, const QString& path, std::uint32_t access, Key* key) override
    {
        if (!IsOpen(parent))
            return kErrorInvalidHandle;
        if (!RegFile::IsWritableName(path))
            return kErrorInvalidParameter;
        const QString full = FullPath(parent, path);
        const std::optional<RegFile> file = View();
        if (!file)
            return kErrorBadDatabase;
        if (!KeyExists(*file, full)) {
            if (const std::uint32_t error = CheckWritable())
                return error;
            m_pending.append(Change {full, std::nullopt});
        }
        *key = NewHandle(full, access);
        return 0;
    }

    std::uint32_t QueryValue(
        Key key, const QString& name, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override
    {
        const auto handle = m_handles.constFind(key);
        if (handle == m_handles.cend())
            return kErrorInvalidHandle;
        const std::optional<RegFile> file = View();
        const RegFile::Key* found = file ? file->Find(handle->path) : nullptr;
        const RegFile::Value* value = found ? found->Find(name) : nullptr;
        if (!value)
            return kErrorFileNotFound;
        if (type)
            *type = value->type;
        const std::uint32_t length = std::uint32_t(value->data.size());
        if (!size)
            return 0;
        if (data && *size < length) {
            *size = length;
            return kErrorMoreData;
        }
        if (data)
            std::memcpy(data, value->data.constData(), length);
        *size = length;
        return 0;
    }

    std::uint32_t SetValue(
        Key key, const QString& name, std::uint32_t type, const std::uint8_t* data, std::uint32_t size) override
    {
        const auto handle = m_handles.constFind(key);
        if (handle == m_handles.cend())
            return kErrorInvalidHandle;
        if ((handle->access & kAccessWrite) != kAccessWrite)
            return kErrorAccessDenied;
        if (!RegFile::IsWritableName(name))
            return kErrorInvalidParameter;
        // The usual failures are reported here, as the registry does; the write itself
        // follows when the key is closed.
        if (!View())
            return kErrorBadDatabase;
        if (const std::uint32_t error = CheckWritable())
            return error;
        const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
        m_pending.append(Change {handle->path, RegFile::Value {name, type, bytes}});
        return 0;
    }

    std::uint32_t CloseKey(Key key) override
    {
        if (key == 0)
            return 0;
        if (m_handles.remove(key) == 0)
            return kErrorInvalidHandle;
        return m_pending.isEmpty() ? 0 : Flush();
    }

private:
    struct Handle {
        QString path;
        std::uint32_t access;
    };
    // A key created (no value) or a value set, not yet written.
    struct Change {
        QString path;
        std::optional<RegFile::Value> value;
    };

    bool IsOpen(Key key) const { return key == 0 || m_handles.contains(key); }

    QString FullPath(Key parent, const QString& path) const
    {
        const QString base = parent == 0 ? kMachineRoot : m_handles.value(parent).path;
        return path.isEmpty() ? base : base + QLatin1Char('\\') + path;
    }

    static bool KeyExists(const RegFile& file, const QString& path)
    {
        // Keys above an exported key exist too, as after an import.
        return path.compare(kMachineRoot, Qt::CaseInsensitive) == 0 || file.Find(path) || file.HasKeyBelow(path);
    }

    Key NewHandle(const QString& path, std::uint32_t access)
    {
        const Key key = ++m_lastHandle;
        m_handles.insert(key, Handle {path, access});
        return key;
    }

    // The file to replace: the one a symbolic link names, not the link.
    QString Target() const
    {
        const QFileInfo info(m_path);
        return info.isSymLink() && info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    }

    // Nothing (the file cannot be read or parsed) or the keys; a missing file holds no keys.
    static std::optional<RegFile> Read(const QString& path)
    {
        QFile file(path);
        if (!file.exists())
            return RegFile::Parse(QStringLiteral("Windows Registry Editor Version 5.00\r\n"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return RegFile::FromBytes(file.readAll());
    }

    static void Apply(RegFile& file, const QVector<Change>& changes)
    {
        for (const Change& change : changes) {
            RegFile::Key& key = file.Ensure(change.path);
            if (change.value)
                key.Set(*change.value);
        }
    }

    // The file as this object sees it: what is stored, with the changes not yet written.
    std::optional<RegFile> View() const
    {
        std::optional<RegFile> file = Read(Target());
        if (file)
            Apply(*file, m_pending);
        return file;
    }

    // A file that cannot be written stays as it is, even though its directory would let
    // it be replaced.
    std::uint32_t CheckWritable() const
    {
        const QFileInfo info(Target());
        const QFileInfo directory(info.absolutePath());
        if ((info.exists() && !info.isWritable()) || (directory.exists() && !directory.isWritable()))
            return kErrorAccessDenied;
        return 0;
    }

    std::uint32_t Flush()
    {
        const QVector<Change> changes = m_pending;
        m_pending.clear();
        const QString target = Target();
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return kErrorAccessDenied;
        if (const std::uint32_t error = CheckWritable())
            return error;
        // A kernel lock, so that it ends with its holder, also with one that was killed.
        FileLock lock;
        if (const int error
            = lock.Acquire(target + QLatin1String(".lock"), FileLock::kCreate, 0644, FileLock::Wait::Block))
            return ErrorOf(error);
        atomic_replace::RemoveLeftovers(target);
        std::optional<RegFile> file = Read(target);
        if (!file)
            return kErrorBadDatabase;
        Apply(*file, changes);
        if (const int error = atomic_replace::Replace(target, file->ToBytes()))
            return ErrorOf(error);
        return 0;
    }

    const QString m_path;
    QHash<Key, Handle> m_handles;
    Key m_lastHandle = 0;
    QVector<Change> m_pending;
};

} // namespace

std::unique_ptr<MachineRegistry> CreateMachineRegistry()
{
    QString path = qEnvironmentVariable("KORVAN_REGISTRY_FILE");
    if (path.isEmpty())
        path = QStringLiteral("/etc/korvan/machine.reg");
    return std::make_unique<FileRegistry>(path);
}
