#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

/// A Manager's identity: 16 opaque bytes (a GUID); all zero while it is not known. As a
/// QByteArray: common/ManagerIdentityBytes.h.
using ManagerIdentity = std::array<std::uint8_t, 16>;

inline bool IsZeroIdentity(const ManagerIdentity& identity)
{
    return std::all_of(identity.begin(), identity.end(), [](std::uint8_t byte) { return byte == 0; });
}

/// The identity as 32 lower-case hexadecimal digits, byte by byte.
inline std::string IdentityToHex(const ManagerIdentity& identity)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : identity) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

/// The identity written as 32 hexadecimal digits; nothing for any other text.
inline std::optional<ManagerIdentity> IdentityFromHex(const std::string& text)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (text.size() != 32)
        return std::nullopt;
    ManagerIdentity identity {};
    for (std::size_t i = 0; i < identity.size(); ++i) {
        const int high = value(text[2 * i]);
        const int low = value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        identity[i] = std::uint8_t(high << 4 | low);
    }
    return identity;
}
