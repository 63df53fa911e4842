#pragma once

// Keyboard mnemonics ("&Добавить") as the user sees them: the text without its marker, the
// letter that Alt opens, and every mnemonic of one window, to find two that share a letter.

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

/// The text as shown: "&&" stands for "&", a single "&" marks the next letter.
inline QString WithoutMnemonic(QString text)
{
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text.at(i));
    }
    return shown;
}

/// The marked letter in lower case; a null character when the text has none.
inline QChar MnemonicOf(const QString& text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (text.at(i + 1) != QLatin1Char('&'))
                return text.at(i + 1).toLower();
            ++i;
        }
    }
    return QChar();
}

/// "text: letter" for every labelled control, tab, label with a buddy, menu and menu item of
/// `window` (its menus' items included); a control without a mnemonic gets the letter "-".
inline QStringList MnemonicsOf(QWidget* window)
{
    QStringList found;
    const auto note = [&found](const QString& text) {
        const QChar letter = MnemonicOf(text);
        found << WithoutMnemonic(text) + QStringLiteral(": ")
                + (letter.isNull() ? QStringLiteral("-") : QString(letter));
    };
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->text().isEmpty() && button->parent() != nullptr && !button->inherits("QTabBar"))
            note(button->text());
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr)
            note(label->text());
    }
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i)
            note(tabs->tabText(i));
    }
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        for (QAction* action : bar->actions()) {
            note(action->text());
            if (action->menu() == nullptr)
                continue;
            for (QAction* item : action->menu()->actions()) {
                if (!item->isSeparator() && item->isVisible())
                    note(item->text());
            }
        }
    }
    return found;
}

/// The entries of MnemonicsOf(window) that lack a letter or share one with another entry.
inline QStringList MnemonicClashes(QWidget* window)
{
    const QStringList all = MnemonicsOf(window);
    QStringList clashes;
    for (const QString& entry : all) {
        const QString letter = entry.section(QStringLiteral(": "), -1);
        int same = 0;
        for (const QString& other : all)
            same += other.section(QStringLiteral(": "), -1) == letter ? 1 : 0;
        if (letter == QStringLiteral("-") || same > 1)
            clashes << entry;
    }
    return clashes;
}
