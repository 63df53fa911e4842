#include "MachineRegistry.h"

#include "RegFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <cstring>

namespace {

const QString kMachineRoot = QStringLiteral("HKEY_LOCAL_MACHINE");
constexpr std::uint32_t kErrorWriteFault = 29;

// The machine's keys in one registry export file. Every call reads the file afresh, and
// every change replaces it whole (temporary file, then rename).
class FileRegistry final : public MachineRegistry {
public:
    explicit FileRegistry(const QString& path)
        : m_path(path)
    {
    }

    std::uint32_t OpenKey(Key parent, const QString& path, std::uint32_t access, Key* key) override
    {
        const QString full = FullPath(parent, path);
        const std::optional<RegFile> file = Read();
        if (!file || !KeyExists(*file, full))
            return kErrorFileNotFound;
        *key = NewHandle(full, access);
        return 0;
    }

    std::uint32_t CreateKey(Key parent, const QString& path, std::uint32_t access, Key* key) override
    {
        const QString full = FullPath(parent, path);
        std::optional<RegFile> file = Read();
        if (!file)
            return kErrorBadDatabase;
        if (!KeyExists(*file, full)) {
            file->Ensure(full);
            if (const std::uint32_t error = Write(*file))
                return error;
        }
        *key = NewHandle(full, access);
        return 0;
    }

    std::uint32_t QueryValue(Key key, const QString& name, std::uint32_t* type, std::uint8_t* data,
                             std::uint32_t* size) override
    {
        const auto handle = m_handles.constFind(key);
        if (handle == m_handles.cend())
            return kErrorFileNotFound;
        const std::optional<RegFile> file = Read();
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

    std::uint32_t SetValue(Key key, const QString& name, std::uint32_t type, const std::uint8_t* data,
                           std::uint32_t size) override
    {
        const auto handle = m_handles.constFind(key);
        if (handle == m_handles.cend())
            return kErrorFileNotFound;
        if ((handle->access & kAccessWrite) != kAccessWrite)
            return kErrorAccessDenied;
        std::optional<RegFile> file = Read();
        if (!file)
            return kErrorBadDatabase;
        file->Ensure(handle->path).Set(RegFile::Value{name, type, QByteArray(reinterpret_cast<const char*>(data),
                                                                              int(size))});
        return Write(*file);
    }

    void CloseKey(Key key) override { m_handles.remove(key); }

private:
    struct Handle {
        QString path;
        std::uint32_t access;
    };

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
        m_handles.insert(key, Handle{path, access});
        return key;
    }

    // Nothing (the file cannot be parsed) or the keys; a missing file holds no keys.
    std::optional<RegFile> Read() const
    {
        QFile file(m_path);
        if (!file.exists())
            return RegFile::Parse(QStringLiteral("Windows Registry Editor Version 5.00\r\n"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return RegFile::Parse(QString::fromUtf8(file.readAll()));
    }

    std::uint32_t Write(const RegFile& keys) const
    {
        const QFileInfo info(m_path);
        if (!QDir().mkpath(info.absolutePath()) || !QFileInfo(info.absolutePath()).isWritable()
            || (info.exists() && !info.isWritable()))
            return kErrorAccessDenied;
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return kErrorAccessDenied;
        file.write(keys.Serialize().toUtf8());
        return file.commit() ? 0 : kErrorWriteFault;
    }

    const QString m_path;
    QHash<Key, Handle> m_handles;
    Key m_lastHandle = 0;
};

} // namespace

std::unique_ptr<MachineRegistry> CreateMachineRegistry()
{
    QString path = qEnvironmentVariable("KORVAN_REGISTRY_FILE");
    if (path.isEmpty())
        path = QStringLiteral("/etc/korvan/machine.reg");
    return std::make_unique<FileRegistry>(path);
}
