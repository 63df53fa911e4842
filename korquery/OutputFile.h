#pragma once

#include <QByteArray>
#include <QString>

/// Where korquery's output goes: standard output, or a file replaced whole (a temporary
/// file in the same directory, renamed over it), so that a reader never sees half of it
/// and a failure leaves the old file as it was, with no temporary file behind.
class OutputFile final {
public:
    /// Writes `bytes` to `path`, or to standard output when `path` is empty. False with a
    /// one-line `error` when it failed.
    static bool Write(const QString& path, const QByteArray& bytes, QString* error);
};
