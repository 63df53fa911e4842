#pragma once

#include "KorMonitor/records/CAgentVisibleInfo.h"

#include "tests/support/FindChild.h"

#include <QAction>
#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>
#include <QTest>

#include <cstdint>

// What the tests of the main window and its two tables share: Managers made by name, and
// the tables read and clicked as the user sees them.

/// An identity of sixteen bytes `seed`; seed 0 gives none (all zero).
inline ManagerIdentity Identity(std::uint8_t seed)
{
    ManagerIdentity identity {};
    if (seed != 0)
        identity.fill(seed);
    return identity;
}

struct AgentFlags {
    bool bound = false;
    bool lagging = false;
    bool local = false;
    bool online = true;
};

/// A Manager called `name` at host "<name in lower case>.lan".
inline CAgentVisibleInfo Agent(const QString& name, quint16 port = 3185, std::uint8_t id = 0, AgentFlags flags = {})
{
    return CAgentVisibleInfo(name, name.toLower() + QStringLiteral(".lan"), port, Identity(id), flags.bound,
        flags.lagging, flags.local, flags.online);
}

/// The texts of one column, top to bottom.
inline QStringList RowTexts(const QTableWidget* table, int column = 0)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, column) != nullptr ? table->item(row, column)->text() : QString());
    return texts;
}

/// A mouse click in the middle of a column's header.
inline void ClickHeader(QTableWidget* table, int column)
{
    QHeaderView* header = table->horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

inline void SelectRow(QTableWidget* table, int row)
{
    table->selectRow(row);
}

inline QAction* Action(QWidget* window, const char* name)
{
    return Child<QAction>(window, name);
}
