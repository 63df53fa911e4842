#pragma once
// A shared header that reaches up into a window: the layer check must refuse it.
#include "common/ManagerSettings.h"
#include "KorMonitor/ui/MainWindow.h"
