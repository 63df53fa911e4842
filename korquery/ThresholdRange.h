#pragma once

#include <QString>

/// A threshold in the monitoring-plugins range syntax: "10" (alert outside 0..10), "10:"
/// (below 10), "~:10" (above 10), "5:10" (outside 5..10), "@5:10" (inside 5..10).
class ThresholdRange final {
public:
    ThresholdRange() = default;
    /// False (with `error`) when `text` is not a range.
    static bool Parse(const QString& text, ThresholdRange* range, QString* error);

    bool IsSet() const { return m_set; }
    /// True when `value` calls for the alert of this threshold.
    bool Alerts(double value) const;
    /// The range as given, for the performance data; empty when not set.
    QString Text() const { return m_text; }

private:
    bool m_set = false;
    bool m_inside = false;
    bool m_hasLow = true;
    bool m_hasHigh = false;
    double m_low = 0;
    double m_high = 0;
    QString m_text;
};
