/*
 * Sends the bytes to standard output or through a QSaveFile; `error` must point to a string, which
 * is set only on failure.
 */
#include "korquery/OutputFile.h"

#include <QDir>
#include <QSaveFile>

#include <cstdio>

bool OutputFile::Write(const QString& path, const QByteArray& bytes, QString* error)
{
    if (path.isEmpty()) {
        const bool written
            = std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) == std::size_t(bytes.size());
        // fwrite may only have filled the buffer, so a full disk can show up first at the flush.
        if (std::fflush(stdout) != 0 || !written) {
            *error = QStringLiteral("standard output could not be written");
            return false;
        }
        return true;
    }
    QSaveFile file(path);
    // Never the fallback of writing the file in place: then a failure would leave half of it.
    file.setDirectWriteFallback(false);
    // commit() does the renaming, and is reached only after a complete write.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
