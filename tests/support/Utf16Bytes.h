#pragma once

#include <QByteArray>
#include <QString>

/// The UTF-16LE bytes of a text, without a terminator (as the registry stores strings).
inline QByteArray Utf16(const QString& text)
{
    QByteArray bytes;
    for (QChar unit : text) {
        bytes.append(char(unit.unicode() & 0xFF));
        bytes.append(char(unit.unicode() >> 8));
    }
    return bytes;
}
