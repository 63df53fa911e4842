#pragma once

class QWidget;

/// Brings a top-level window to the front: lets the platform activate it (Windows would
/// otherwise only flash its task bar button), restores it from minimised or hidden to its former
/// normal or maximised state, shows it, activates it and raises it.
void RaiseWindow(QWidget* window);
