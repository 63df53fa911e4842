#pragma once

#include <QStringList>
#include <QWidget>

/// The widgets named in `names`, in the order the Tab key reaches them from `start`, each
/// once. `start` counts under `startName` when given (a tab widget hands its focus to its tab
/// bar, which has no name of its own).
inline QStringList FocusOrder(QWidget* start, const QStringList& names, const QString& startName = QString())
{
    QStringList order;
    QWidget* widget = start;
    for (int step = 0; step < 200; ++step) {
        const QString name = widget == start && !startName.isEmpty() ? startName : widget->objectName();
        if (names.contains(name) && !order.contains(name))
            order << name;
        widget = widget->nextInFocusChain();
        if (widget == start)
            break;
    }
    return order;
}
