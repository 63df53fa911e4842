/*
 * Queues the quit for the event loop's thread, because Windows runs console handlers on a thread
 * of their own.
 */
#include "manager-sim/StopSignal.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

namespace {

BOOL WINAPI OnConsoleEvent(DWORD)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void QuitOnStopSignal()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}
