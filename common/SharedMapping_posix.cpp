#include "SharedMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared_mapping {

namespace {

// "Global\KORMANAGER_SRV_MF" is the shared-memory object "/KORMANAGER_SRV_MF".
QByteArray PosixName(const QString& name)
{
    QString base = name;
    const int slash = base.indexOf(QLatin1Char('\\'));
    if (slash >= 0)
        base = base.mid(slash + 1);
    return "/" + base.toUtf8();
}

int Fd(const Mapping& mapping)
{
    return int(mapping.handle) - 1;
}

} // namespace

bool OpenExisting(const QString& name, std::size_t size, Mapping& mapping)
{
    Close(mapping);
    const int fd = ::shm_open(PosixName(name).constData(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    mapping.handle = fd + 1;
    // Reading past the end of a smaller object would fault: refuse it instead.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < off_t(size)) {
        Close(mapping);
        return false;
    }
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        Close(mapping);
        return false;
    }
    mapping.view = view;
    mapping.size = size;
    return true;
}

bool Create(const QString& name, std::size_t size, Mapping& mapping)
{
    Close(mapping);
    const QByteArray posixName = PosixName(name);
    const int fd = ::shm_open(posixName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    mapping.handle = fd + 1;
    mapping.created = true;
    if (::ftruncate(fd, off_t(size)) != 0) {
        Close(mapping);
        return false;
    }
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        Close(mapping);
        return false;
    }
    mapping.view = view;
    mapping.size = size;
    mapping.name = posixName;
    return true;
}

void Close(Mapping& mapping)
{
    if (mapping.view)
        ::munmap(mapping.view, mapping.size);
    if (mapping.handle)
        ::close(Fd(mapping));
    // A Windows mapping ends with its creator's last handle; a POSIX object must be removed.
    if (mapping.created && !mapping.name.isEmpty())
        ::shm_unlink(mapping.name.constData());
    mapping = Mapping();
}

} // namespace shared_mapping
