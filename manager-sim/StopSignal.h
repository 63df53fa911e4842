#pragma once

#include <QObject>

/// Quits the application's event loop on SIGINT or SIGTERM (Ctrl+C, Ctrl+Break and
/// console close on Windows), from the thread of the event loop.
void QuitOnStopSignal();
