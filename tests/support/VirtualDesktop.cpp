/*
 * Brings up an Xvfb display with openbox on it and runs short command-line tools there. Start
 * keeps a fixed order: find the tools, start Xvfb, read the display number it prints, put that
 * into DISPLAY, then start openbox and poll until it manages the display. Programs started later
 * find the display through this process's DISPLAY or through ProgramEnvironment.
 */
#include "tests/support/VirtualDesktop.h"

#include "tests/support/WaitUntil.h"

#include <QStandardPaths>

namespace {
constexpr int kWaitMs = 20000;
}

VirtualDesktop::~VirtualDesktop()
{
    Stop();
}

QStringList VirtualDesktop::Tools()
{
    return {QStringLiteral("Xvfb"), QStringLiteral("openbox"), QStringLiteral("xdotool"), QStringLiteral("xprop")};
}

QStringList VirtualDesktop::Missing(const QStringList& tools)
{
    QStringList missing;
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing << tool;
    }
    return missing;
}

bool VirtualDesktop::Start(QString* error)
{
    const QStringList missing = Missing(Tools());
    if (!missing.isEmpty()) {
        *error = QStringLiteral("not found: %1 (packages xvfb, openbox, xdotool, x11-utils)")
                     .arg(missing.join(QStringLiteral(", ")));
        return false;
    }

    // Xvfb picks a free number and writes it to the pipe.
    m_display.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!m_display.waitForStarted(kWaitMs)) {
        *error = QStringLiteral("Xvfb did not start");
        return false;
    }
    if (!WaitUntil([this] { return m_display.canReadLine() || m_display.waitForReadyRead(100); }, kWaitMs)) {
        *error = QStringLiteral("Xvfb named no display");
        return false;
    }
    // A printed 99 gives ":99"; an empty line leaves the colon alone, which the size check below
    // turns down.
    m_displayName = QStringLiteral(":") + QString::fromLatin1(m_display.readLine()).trimmed();
    if (m_displayName.size() < 2) {
        *error = QStringLiteral("Xvfb named no display");
        return false;
    }
    // Set for this whole process and before openbox starts: openbox and the tools of Run inherit
    // it.
    qputenv("DISPLAY", m_displayName.toUtf8());

    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_windowManager.waitForStarted(kWaitMs)) {
        *error = QStringLiteral("the window manager did not start");
        return false;
    }
    // A started process is not enough: a window manager sets this root property when it takes
    // over, and xprop prints a window id only once it is there.
    const bool managed = WaitUntil([] {
        return Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains(QLatin1String("window id"));
    });
    if (!managed) {
        *error = QStringLiteral("the window manager did not take the display");
        return false;
    }
    return true;
}

void VirtualDesktop::Stop()
{
    // The window manager goes first, since it would lose its connection if the display ended
    // before it.
    for (QProcess* process : {&m_windowManager, &m_display}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(kWaitMs)) {
            process->kill();
            process->waitForFinished(kWaitMs);
        }
    }
}

QProcessEnvironment VirtualDesktop::ProgramEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_displayName);
    // An inherited value such as "offscreen" would keep a Qt program from opening its windows on
    // this display.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

QString VirtualDesktop::Run(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess tool;
    tool.start(program, arguments);
    // A tool that hangs for 20 seconds is killed; its output up to then is still returned, with -1
    // as the exit code.
    if (!tool.waitForFinished(kWaitMs)) {
        tool.kill();
        tool.waitForFinished();
    }
    if (exitCode != nullptr)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}
