#pragma once

// Figures of this process from /proc/self/status (Linux).

#include <QByteArray>
#include <QFile>
#include <QString>

/// The number of a line of /proc/self/status ("Threads", or "VmRSS" in kB), or -1.
inline long StatusFigure(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}
