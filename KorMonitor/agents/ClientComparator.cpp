#include "KorMonitor/agents/ClientComparator.h"

namespace {

bool TextLess(const QString& left, const QString& right)
{
    return QString::compare(left, right, Qt::CaseInsensitive) < 0;
}

ClientLessThan AscendingComparator(Columns column)
{
    switch (column) {
    case KeyIdColumn:
        return [](const CClientRecord& a, const CClientRecord& b) {
            return quint32(a.GetKeyId()) < quint32(b.GetKeyId());
        };
    case ApplicationColumn:
        return [](const CClientRecord& a, const CClientRecord& b) {
            return TextLess(a.GetApplication(), b.GetApplication());
        };
    case TimeoutColumn:
        return [](const CClientRecord& a, const CClientRecord& b) {
            return quint32(a.GetTimeout()) < quint32(b.GetTimeout());
        };
    case UserIdColumn:
        return [](const CClientRecord& a, const CClientRecord& b) { return TextLess(a.GetUserId(), b.GetUserId()); };
    default:
        return [](const CClientRecord& a, const CClientRecord& b) {
            return TextLess(a.GetDisplayHost(), b.GetDisplayHost());
        };
    }
}

} // namespace

ClientLessThan GetComparator(Columns column, bool ascending)
{
    ClientLessThan less = AscendingComparator(column);
    if (ascending)
        return less;
    return [less](const CClientRecord& a, const CClientRecord& b) { return less(b, a); };
}
