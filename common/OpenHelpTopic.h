#pragma once

// The help shared by KorMonitor and KorControl, beside the executables: the compiled help file
// "Korvan.chm" on Windows, the directory "help" of pages elsewhere.

#include <QString>

/// Opens `topic` (a page such as "kormonitor.htm") of the help in the platform's viewer, as a
/// window of its own: on Windows "<application directory>\Korvan.chm::/<topic>" in HTML Help,
/// elsewhere the page help/<topic> in the desktop's viewer. False when it could not be opened
/// (no help file or page, no viewer). A topic may name a place in its page ("page.htm#place").
/// `ownerWindow`, a native window handle, owns the viewer on Windows, so that the viewer stays
/// in front of it (also of a window that stays on top); 0 for none.
bool OpenHelpTopic(const QString& topic, quintptr ownerWindow = 0);
