#pragma once

#include <QByteArray>

/// The history file's numbers in its byte strings: seven bits a byte, low bits first.
namespace varint {

inline void Put(QByteArray* bytes, quint64 value)
{
    while (value >= 0x80) {
        bytes->append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    bytes->append(char(value));
}

/// Reads the number at `*at` and moves past it; false when the bytes end within it.
inline bool Take(const QByteArray& bytes, int* at, quint64* value)
{
    *value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (*at >= bytes.size())
            return false;
        const auto byte = quint8(bytes.at((*at)++));
        *value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

} // namespace varint
