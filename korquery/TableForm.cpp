/*
 * Lays a Listing out as plain text tables with Russian headings. For named Managers, Render writes
 * just their client tables; for a search it writes the table of Managers first, then, if clients
 * were asked for, a client table for each one that answered, and the totals last. Every table goes
 * through Table, which sets the column widths and cleans the cells, so the other functions only
 * gather rows of text.
 */
#include "korquery/TableForm.h"

#include "korquery/ClientTotals.h"
#include "korquery/ReportText.h"

#include <QStringList>

#include <algorithm>

namespace {

// A cell as it may reach a terminal: the control characters a Manager sends (a line break,
// an escape sequence) are shown as "?".
QString Printable(QString cell)
{
    // One character replaces one character, so the length stays the same and the widths measured
    // on the raw cells still fit. Tabs are replaced too, as they would upset the columns.
    for (QChar& c : cell) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    }
    return cell;
}

// Columns padded to their widest cell, two spaces apart; the last column is not padded.
QString Table(const QStringList& headers, const QVector<QStringList>& rows)
{
    // Every row needs a cell for each header, because at() may not go past the end. The header
    // counts towards the width, so a column is at least as wide as its title.
    QVector<int> widths;
    for (int column = 0; column < headers.size(); ++column) {
        int width = headers.at(column).size();
        for (const QStringList& row : rows)
            width = std::max(width, row.at(column).size());
        widths.append(width);
    }
    QString text;
    auto addRow = [&](const QStringList& cells) {
        QStringList padded;
        // With widths 5 and 3, the cells "ab" and "x" become "ab", three spaces of padding, two of
        // separation and "x". Leaving the last column unpadded avoids trailing spaces.
        for (int column = 0; column < cells.size(); ++column)
            padded << (column + 1 < cells.size() ? Printable(cells.at(column)).leftJustified(widths.at(column))
                                                 : Printable(cells.at(column)));
        text += padded.join(QStringLiteral("  ")) + QLatin1Char('\n');
    };
    addRow(headers);
    for (const QStringList& row : rows)
        addRow(row);
    return text;
}

QString Clients(const Listing& listing, const ManagerReport& manager)
{
    const QString text = QStringLiteral("Менеджер %1:%2, идентификатор %3, клиентов: %4\n")
                             .arg(manager.address, QString::number(manager.port), manager.identity,
                                 QString::number(manager.clients.size()));
    const QStringList headers = {QStringLiteral("Адрес клиента"), QStringLiteral("ID ключа"),
        QStringLiteral("Приложение"), QStringLiteral("Тайм-аут"), QStringLiteral("Идентификатор пользователя")};
    QVector<QStringList> rows;
    // The time-out is shown as an unsigned 32-bit number, as in the JSON form, so a set high bit
    // does not give a minus sign.
    for (const CClientRecord& client : manager.clients)
        rows.append({ReportText::ClientHost(listing, client), client.GetKeyText(), client.GetApplication(),
            QString::number(quint32(client.GetTimeout())), client.GetUserId()});
    return text + Table(headers, rows);
}

QString Managers(const Listing& listing)
{
    // A plain sentence replaces a table that would have headers and no rows.
    if (listing.managers.isEmpty())
        return QStringLiteral("Менеджеры не найдены.\n");
    const QStringList headers = {QStringLiteral("Как найден"), QStringLiteral("Адрес"), QStringLiteral("Порт"),
        QStringLiteral("Идентификатор Менеджера"), QStringLiteral("Состояние"), QStringLiteral("Клиентов"),
        QStringLiteral("Время ответа, с")};
    QVector<QStringList> rows;
    for (const ManagerReport& manager : listing.managers) {
        // Without an answer the count and the time are shown as "-", which keeps an unknown count
        // apart from a real 0.
        const bool answered = manager.Answered();
        rows.append({ReportText::WayLabels(manager.ways).join(QStringLiteral(", ")), manager.address,
            QString::number(manager.port), manager.identity.isEmpty() ? QStringLiteral("-") : manager.identity,
            ReportText::StateLabel(manager.state),
            answered ? QString::number(manager.clients.size()) : QStringLiteral("-"),
            answered ? ReportText::Seconds(manager.querySeconds) : QStringLiteral("-")});
    }
    return QStringLiteral("Найдено Менеджеров: %1\n").arg(listing.managers.size()) + Table(headers, rows);
}

QString Totals(const Listing& listing)
{
    const ClientTotals totals = ClientTotals::Of(listing.managers);
    // Chained arg() calls are harmless here: the inserted values are numbers and cannot contain a
    // place marker.
    QString text = QStringLiteral("Всего клиентов: %1, локальных: %2, пользователей: %3\n")
                       .arg(totals.clients)
                       .arg(totals.localClients)
                       .arg(totals.distinctUsers);
    QVector<QStringList> rows;
    for (auto it = totals.applications.cbegin(); it != totals.applications.cend(); ++it)
        rows.append({it.key(), QString::number(it.value())});
    return text + Table({QStringLiteral("Приложение"), QStringLiteral("Клиентов")}, rows);
}

} // namespace

QString TableForm::Render(const Listing& listing)
{
    // withClients is not consulted here, since the client table is all that this form prints. An
    // empty list gives an empty text.
    if (!listing.discovered) {
        QString text;
        for (const ManagerReport& manager : listing.managers)
            text += Clients(listing, manager);
        return text;
    }
    QString text = Managers(listing);
    if (!listing.withClients)
        return text;
    // Managers that did not answer are already in the table above with their state, so they get no
    // block of their own. The line feed put before each block leaves an empty line between them.
    for (const ManagerReport& manager : listing.managers) {
        if (manager.Answered())
            text += QLatin1Char('\n') + Clients(listing, manager);
    }
    return text + QLatin1Char('\n') + Totals(listing);
}
