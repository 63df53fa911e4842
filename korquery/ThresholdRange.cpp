/*
 * Turns a threshold text into optional low and high bounds plus an inside flag, and tests values
 * against them. Parse fills a local result and assigns it to the caller's range only on success,
 * so a refused text leaves the earlier range as it was.
 */
#include "korquery/ThresholdRange.h"

#include <cmath>

namespace {

bool ReadNumber(const QString& text, double* value)
{
    // The text goes into the performance data as given: no space may split it there.
    for (const QChar c : text) {
        if (c.isSpace())
            return false;
    }
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value);
}

} // namespace

bool ThresholdRange::Parse(const QString& text, ThresholdRange* range, QString* error)
{
    ThresholdRange result;
    result.m_set = true;
    result.m_text = text;
    QString body = text;
    if (body.startsWith(QLatin1Char('@'))) {
        result.m_inside = true;
        body.remove(0, 1);
    }
    const int colon = body.indexOf(QLatin1Char(':'));
    bool ok = !body.isEmpty();
    // A lone number is the high bound and the low one stays 0: "10" gives 0..10, while "-5" gives
    // 0..-5 and fails the order check below.
    if (ok && colon < 0) {
        result.m_hasHigh = ReadNumber(body, &result.m_high);
        ok = result.m_hasHigh;
    } else if (ok) {
        const QString low = body.left(colon);
        const QString high = body.mid(colon + 1);
        if (low == QLatin1String("~"))
            result.m_hasLow = false;
        else
            ok = ReadNumber(low, &result.m_low);
        if (ok && !high.isEmpty()) {
            result.m_hasHigh = ReadNumber(high, &result.m_high);
            ok = result.m_hasHigh;
        }
        // "~:" parses but bounds nothing, so it is refused.
        ok = ok && (result.m_hasLow || result.m_hasHigh);
    }
    if (ok && result.m_hasLow && result.m_hasHigh && result.m_low > result.m_high)
        ok = false;
    if (!ok) {
        *error = QStringLiteral("\"%1\" is not a threshold range (N, N:, ~:N, N:M or @N:M)").arg(text);
        return false;
    }
    *range = result;
    return true;
}

bool ThresholdRange::Alerts(double value) const
{
    if (!m_set)
        return false;
    // A missing bound never excludes a value, and both ends count as inside: with "5:10", 10 does
    // not alert, but with "@5:10" it does.
    const bool inside = (!m_hasLow || value >= m_low) && (!m_hasHigh || value <= m_high);
    return m_inside ? inside : !inside;
}
