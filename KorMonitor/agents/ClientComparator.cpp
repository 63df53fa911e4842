#include "KorMonitor/agents/ClientComparator.h"

namespace {

bool TextLess(const QString& left, const QString& right)
{
    return QString::compare(left, right, Qt::CaseInsensitive) < 0;
}

} // namespace

ClientComparator::ClientComparator(Field field, bool ascending)
    : m_field(field)
    , m_ascending(ascending)
{
}

bool ClientComparator::operator()(const CClientRecord& left, const CClientRecord& right) const
{
    return m_ascending ? Less(left, right) : Less(right, left);
}

bool ClientComparator::Less(const CClientRecord& a, const CClientRecord& b) const
{
    switch (m_field) {
    case Field::KeyId:
        return quint32(a.GetKeyId()) < quint32(b.GetKeyId());
    case Field::Application:
        return TextLess(a.GetApplication(), b.GetApplication());
    case Field::Timeout:
        return quint32(a.GetTimeout()) < quint32(b.GetTimeout());
    case Field::UserId:
        return TextLess(a.GetUserId(), b.GetUserId());
    case Field::Host:
    default:
        return TextLess(a.GetDisplayHost(), b.GetDisplayHost());
    }
}
