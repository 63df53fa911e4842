#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

/// Waits up to `timeoutMs` for `condition`, handling events meanwhile (a QProcess learns that its
/// program ended from the event loop); the condition's last value.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QTest::qWait(100);
    }
    return condition();
}
