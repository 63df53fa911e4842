#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

/// Runs the event loop until `done` holds or `timeoutMs` passed; the milliseconds it took, or -1.
inline double WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return double(timer.nsecsElapsed()) / 1e6;
}
