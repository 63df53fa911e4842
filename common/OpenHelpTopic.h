#pragma once

// The help shared by KorMonitor and KorControl, beside the executables: the compiled help file
// "Korvan.chm" on Windows, the directory "help" of pages elsewhere.

#include <QString>

/// Opens `topic` (a page such as "kormonitor.htm") of the help in the platform's viewer, as a
/// window of its own: on Windows "<application directory>\Korvan.chm::/<topic>" in HTML Help,
/// elsewhere the page help/<topic> in the desktop's viewer. False when it could not be opened
/// (no help file or page, no viewer).
bool OpenHelpTopic(const QString& topic);
