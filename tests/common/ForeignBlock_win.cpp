/*
 * Reports both block operations as impossible and makes removal do nothing.
 */
#include "tests/common/ForeignBlock.h"

namespace foreign_block {

bool LeaveUnheld(const QString&, const QByteArray&)
{
    return false;
}

bool Shrink(const QString&, std::size_t)
{
    return false;
}

void Remove(const QString&)
{
}

} // namespace foreign_block
