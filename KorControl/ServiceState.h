#pragma once

#include <QtGlobal>

/// The state of the Manager service as KorControl shows it.
enum class ServiceState : quint32 {
    Starting = 0, ///< start pending
    Stopping = 1, ///< stop pending
    Running = 2, ///< running
    Stopped = 3, ///< stopped
    Undefined = 4, ///< any other status (paused, pausing, continuing), or the status query failed
};
