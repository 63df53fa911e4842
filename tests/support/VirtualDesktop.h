#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/// A desktop of the test's own for programs with windows: an X server (Xvfb, on a display
/// number it picks itself) and a window manager (openbox), which gives new windows the
/// keyboard and lets them be minimised. Both are stopped when it goes.
///
///     VirtualDesktop desktop;
///     QVERIFY2(desktop.Start(&error), qPrintable(error));
///     program.setProcessEnvironment(desktop.ProgramEnvironment());
class VirtualDesktop final {
public:
    VirtualDesktop() = default;
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    /// The programs it needs: Xvfb, openbox, xdotool and xprop.
    static QStringList Tools();
    /// The tools among `tools` that cannot be found.
    static QStringList Missing(const QStringList& tools);

    /// Starts the display and the window manager, waits until the manager has taken the
    /// display, and points this process's DISPLAY at it. False with `error` set otherwise.
    bool Start(QString* error);
    void Stop();

    QString DisplayName() const { return m_displayName; }
    /// This process's environment for a program shown on the desktop (not the offscreen
    /// platform of the test itself).
    QProcessEnvironment ProgramEnvironment() const;

    /// Runs a tool to its end (up to 20 s); its standard output, trimmed.
    static QString Run(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

private:
    QProcess m_display;
    QProcess m_windowManager;
    QString m_displayName;
};
