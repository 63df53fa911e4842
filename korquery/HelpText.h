#pragma once

#include <QByteArray>
#include <QString>

/// korquery's help, in English or Russian (made at build time from the same source as its
/// manual page).
class HelpText final {
public:
    /// Russian when the first of LC_ALL, LC_MESSAGES and LANG that is set starts with "ru".
    static bool RussianWanted(const QByteArray& lcAll, const QByteArray& lcMessages, const QByteArray& lang);
    /// The help of the language the environment asks for, wrapped to 79 columns.
    static QString ForEnvironment();
    static QString Text(bool russian);
    /// Lines longer than `width` broken at spaces; a continuation keeps the line's indentation.
    /// Command lines ("korquery ...") are never broken.
    static QString Wrap(const QString& text, int width);
};
