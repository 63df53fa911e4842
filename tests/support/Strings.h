#pragma once

// The small text helpers of the tests: lists from UTF-8 literals, the UTF-16LE bytes of a text,
// and a list of things written in one line for a failure message.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <initializer_list>

/// A QStringList from UTF-8 literals (the code forbids implicit conversions from char*).
inline QStringList Strings(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

/// The UTF-16LE bytes of a text, without a terminator (as the registry and the Manager's replies
/// store strings).
inline QByteArray Utf16(const QString& text)
{
    QByteArray bytes;
    for (QChar unit : text) {
        bytes.append(char(unit.unicode() & 0xFF));
        bytes.append(char(unit.unicode() >> 8));
    }
    return bytes;
}

/// Each of `items` as `text` writes it, joined by `separator`. A lambda that adds texts says
/// `-> QString`: a QStringBuilder it returned would refer to texts already gone.
template <typename Items, typename Text>
QString Joined(const Items& items, Text text, const QString& separator = QStringLiteral("; "))
{
    QStringList texts;
    for (const auto& item : items)
        texts << text(item);
    return texts.join(separator);
}
