/*
 * Holds one child process at a time in a QProcess: Start() ends the previous one before launching
 * the next, and Stop(), which the destructor also calls, asks it to end before killing it.
 */
#include "tests/support/HostProgram.h"

#include <QProcess>
#include <QStandardPaths>

struct HostProgram::Running {
    QProcess process;
};

HostProgram::HostProgram() = default;

HostProgram::~HostProgram()
{
    Stop();
}

bool HostProgram::Start(const QString& name, const QStringList& arguments)
{
    Stop();
    QString program = QStandardPaths::findExecutable(name);
    // The sbin directories are often not in an ordinary user's PATH, so they are tried second.
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (program.isEmpty())
        return false;
    m_running = std::make_unique<Running>();
    m_running->process.setProcessChannelMode(QProcess::MergedChannels);
    m_running->process.start(program, arguments);
    return m_running->process.waitForStarted(5000);
}

void HostProgram::Stop()
{
    if (!m_running)
        return;
    QProcess& process = m_running->process;
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        // SIGTERM gets 3 s; after a kill, the second wait lets QProcess collect the ended child.
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(2000);
    }
    m_running.reset();
}
