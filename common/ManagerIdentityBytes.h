#pragma once

#include "common/ManagerIdentity.h"

#include <QByteArray>

#include <algorithm>
#include <optional>

// Beside ManagerIdentity.h rather than in it: that header stays free of Qt for the plain
// discovery formats, while the signals and the stores carry an identity as a QByteArray.

/// The identity as the 16 bytes that signals, stores and the shared block carry.
inline QByteArray IdentityToBytes(const ManagerIdentity& identity)
{
    return QByteArray(reinterpret_cast<const char*>(identity.data()), int(identity.size()));
}

/// The identity as the usage history keeps it: no bytes for the zero identity (a Manager
/// without one is then known by its address and port).
inline QByteArray KnownIdentityBytes(const ManagerIdentity& identity)
{
    return IsZeroIdentity(identity) ? QByteArray() : IdentityToBytes(identity);
}

/// The identity held in exactly 16 bytes; nothing for any other length.
inline std::optional<ManagerIdentity> IdentityFromBytes(const QByteArray& bytes)
{
    ManagerIdentity identity {};
    if (std::size_t(bytes.size()) != identity.size())
        return std::nullopt;
    std::copy(bytes.cbegin(), bytes.cend(), identity.begin());
    return identity;
}
