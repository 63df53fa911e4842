#pragma once

#include "KorMonitor/history/UsageSample.h"
#include "korquery/ManagerReport.h"

/// The history's samples from what korquery received: one per Manager that answered, with
/// its whole client list (a Manager that did not answer gives none).
class UsageSamples final {
public:
    static QVector<UsageSample> Of(const Listing& listing, const QDateTime& time);
};
