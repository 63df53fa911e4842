#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

/// A Manager's identity: 16 opaque bytes (a GUID); all zero while it is not known.
using ManagerIdentity = std::array<std::uint8_t, 16>;

inline bool IsZeroIdentity(const ManagerIdentity& identity)
{
    return std::all_of(identity.begin(), identity.end(), [](std::uint8_t byte) { return byte == 0; });
}
