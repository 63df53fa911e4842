#pragma once

// Writers killed at random moments: the test program runs itself again as a writer that
// saves in a loop and reports each save it completed with one byte on its standard output.

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>

#include <functional>

#include <unistd.h>

namespace killed_writer {

/// The first argument that makes the test program a writer.
inline const char* WriterOption()
{
    return "--writer";
}

/// How long the next writer may take to start and complete its first save, whatever a killed
/// one left behind (a lock it held is a reason to wait, never for long).
constexpr int kNextWriterMs = 10000;

/// In the writer: `save(i)` for i = 0 .. count - 1, a byte out after each that succeeded;
/// 0, or 2 at the first failed save.
inline int RunWriter(int count, const std::function<bool(int)>& save)
{
    for (int i = 0; i < count; ++i) {
        if (!save(i))
            return 2;
        if (::write(STDOUT_FILENO, "+", 1) != 1)
            return 3;
    }
    return 0;
}

/// Starts a writer with `arguments` (after the writer option), waits for its first completed
/// save, lets it go on for 0-30 ms and kills it. An empty string, or what went wrong; the
/// saves it completed are added to `saves`.
inline QString RunAndKill(const QStringList& arguments, int* saves)
{
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QCoreApplication::applicationFilePath(), QStringList {QLatin1String(WriterOption())} + arguments);
    if (!writer.waitForStarted(kNextWriterMs))
        return QStringLiteral("the writer did not start");
    if (!writer.waitForReadyRead(kNextWriterMs)) {
        writer.kill();
        writer.waitForFinished(kNextWriterMs);
        return QStringLiteral("the writer did not complete a save in %1 ms (exit code %2)")
            .arg(kNextWriterMs)
            .arg(writer.exitCode());
    }
    QThread::msleep(QRandomGenerator::global()->bounded(31));
    writer.kill(); // SIGKILL
    if (!writer.waitForFinished(kNextWriterMs))
        return QStringLiteral("the killed writer did not end");
    *saves += int(writer.readAllStandardOutput().size());
    if (writer.exitStatus() != QProcess::CrashExit)
        return QStringLiteral("the writer ended before it was killed (exit code %1)").arg(writer.exitCode());
    return QString();
}

/// Runs a writer with `arguments` to its end: an empty string, or what went wrong.
inline QString RunToEnd(const QStringList& arguments, int* saves)
{
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QCoreApplication::applicationFilePath(), QStringList {QLatin1String(WriterOption())} + arguments);
    if (!writer.waitForFinished(kNextWriterMs)) {
        writer.kill();
        writer.waitForFinished(kNextWriterMs);
        return QStringLiteral("the writer did not finish in %1 ms").arg(kNextWriterMs);
    }
    *saves += int(writer.readAllStandardOutput().size());
    if (writer.exitStatus() != QProcess::NormalExit || writer.exitCode() != 0)
        return QStringLiteral("the writer failed (exit code %1)").arg(writer.exitCode());
    return QString();
}

} // namespace killed_writer
