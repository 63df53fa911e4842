#include "KorMonitor/records/CBoundAgentRecord.h"

#include "KorMonitor/records/CAgentVisibleInfo.h"

#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

bool IsLetterOrDigit(uint codePoint)
{
    return QChar::isLetter(codePoint) || QChar::isDigit(codePoint);
}

bool IsSeparator(uint codePoint)
{
    return codePoint == '.' || codePoint == '-';
}

} // namespace

CBoundAgentRecord::CBoundAgentRecord(const QString& address, quint16 port, const QString& name)
    : m_address(address.trimmed())
    , m_port(port)
    , m_name(name)
{
}

CBoundAgentRecord::CBoundAgentRecord(const CAgentVisibleInfo& info)
    : CBoundAgentRecord(info.GetHostName(), info.GetPort(), QString())
{
}

QString CBoundAgentRecord::GetVisibleName() const
{
    return m_name.isEmpty() ? m_address : m_name;
}

QString CBoundAgentRecord::ToString() const
{
    return m_address + QLatin1Char(',') + GetPortText() + QLatin1Char(',') + m_name + QLatin1Char(',');
}

CBoundAgentRecord CBoundAgentRecord::FromString(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return CBoundAgentRecord();
    bool isNumber = false;
    const quint16 port = parts.size() >= 2 ? parts.at(1).toUShort(&isNumber) : 0;
    return CBoundAgentRecord(parts.at(0), isNumber ? port : 0, parts.size() >= 3 ? parts.at(2) : QString());
}

bool CBoundAgentRecord::IsValidAddress(const QString& text)
{
    // Code points, so that letters outside the basic plane count as letters too.
    const QVector<uint> codePoints = text.toUcs4();
    if (codePoints.size() < 2 || !IsLetterOrDigit(codePoints.first()) || !IsLetterOrDigit(codePoints.last()))
        return false;
    for (int i = 1; i < codePoints.size() - 1; ++i) {
        const uint codePoint = codePoints.at(i);
        if (IsLetterOrDigit(codePoint))
            continue;
        if (!IsSeparator(codePoint) || IsSeparator(codePoints.at(i - 1)))
            return false;
    }
    return true;
}

bool CBoundAgentRecord::IsStorableName(const QString& name)
{
    return std::none_of(name.begin(), name.end(),
        [](QChar c) { return c == QLatin1Char(',') || c.category() == QChar::Other_Control; });
}

bool CBoundAgentRecord::IsValid() const
{
    return IsValidAddress(m_address) && m_port != 0 && IsStorableName(m_name);
}

bool CBoundAgentRecord::operator==(const CBoundAgentRecord& other) const
{
    return SameName(other) && m_address.compare(other.m_address, Qt::CaseInsensitive) == 0 && m_port == other.m_port;
}

bool CBoundAgentRecord::SameName(const CBoundAgentRecord& other) const
{
    return GetVisibleName().compare(other.GetVisibleName(), Qt::CaseInsensitive) == 0;
}

bool CBoundAgentRecord::SameAddress(const CBoundAgentRecord& other) const
{
    return m_port == other.m_port && m_address.compare(other.m_address, Qt::CaseInsensitive) == 0;
}
