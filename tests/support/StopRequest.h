#pragma once

// Asking a console program that a test started to stop, as a user would: SIGTERM, or on
// Windows Ctrl+C on the program's console.

#include <QProcess>

/// Call before `process` starts, so that RequestStop can reach the program.
void PrepareStopRequest(QProcess& process);
/// Asks the running program to stop; false when the request could not be delivered.
bool RequestStop(QProcess& process);
