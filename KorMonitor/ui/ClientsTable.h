#pragma once

#include "agents/CClientRecord.h"

#include <QTableWidget>
#include <QVector>

#include <memory>

class QMenu;

/// The clients of the selected Manager, sorted by the header's sort indicator. Its header
/// (sizes, order, sort column, hidden columns) is kept in the window layout settings.
class ClientsTable final : public QTableWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientsTable)

public:
    explicit ClientsTable(QWidget* parent = nullptr);
    ~ClientsTable() override;

    /// Sorts and shows a new client list.
    void ShowClients(const QVector<CClientRecord>& clients);
    /// Empties the table.
    void Clear();
    /// The list as shown, in display order, each host as it was shown (its name when one
    /// was known at the time, else its address).
    const QVector<CClientRecord>& GetShownClients() const { return m_clients; }
    /// The column menu (made on first use): one checkable entry per column.
    QMenu* GetColumnMenu();

public slots:
    void OnHeaderClicked(int index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void SortClients();
    void FillRows();
    void RestoreHeader();
    void SaveHeader() const;

    std::unique_ptr<QMenu> m_columnMenu;
    QVector<CClientRecord> m_clients;
};
