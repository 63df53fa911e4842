#include "common/WindowRaise.h"

#include <QWidget>
#include <QtPlatformHeaders/QWindowsWindowFunctions>

void RaiseWindow(QWidget* window)
{
    if (!window)
        return;
    // Calls the platform function "WindowsSetWindowActivationBehavior" where the platform has it.
    QWindowsWindowFunctions::setWindowActivationBehavior(QWindowsWindowFunctions::AlwaysActivateWindow);
    // A minimised window keeps its maximised flag.
    if (window->isMinimized()) {
        if (window->windowState() & Qt::WindowMaximized)
            window->showMaximized();
        else
            window->showNormal();
    }
    window->show();
    window->activateWindow();
    window->raise();
}
