#pragma once

#include "KorMonitor/agents/ClientComparator.h"
#include "KorMonitor/records/CClientRecord.h"

#include <QTableWidget>
#include <QVector>

#include <memory>
#include <optional>

class QMenu;

/// The clients of the selected Manager, sorted by the header's sort indicator. Its header
/// (sizes, order, sort column, hidden columns) is kept in the window layout settings.
class ClientsTable final : public QTableWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientsTable)

public:
    /// The columns, by number (as the header and the saved header state count them).
    enum Columns {
        AddressColumn = 0,
        KeyIdColumn = 1,
        ApplicationColumn = 2,
        TimeoutColumn = 3,
        UserIdColumn = 4,
        ColumnCount = 5,
    };

    explicit ClientsTable(QWidget* parent = nullptr);
    ~ClientsTable() override;

    /// Sorts and shows a new client list; the selected client (by key, address,
    /// application and user) stays selected wherever the list puts it.
    void ShowClients(const QVector<CClientRecord>& clients);
    /// Empties the table: no list is shown until the next one.
    void Clear();
    /// True from the first list after construction or Clear() on.
    bool IsShowingList() const { return m_showingList; }
    /// The list as shown, in display order, each host as it was shown (its name when one
    /// was known at the time, else its address).
    const QVector<CClientRecord>& GetShownClients() const { return m_clients; }
    /// The column menu (made on first use): one checkable entry per column.
    QMenu* GetColumnMenu();
    /// The context menu (made on first use): copy, save, then the column menu's entries.
    QMenu* GetContextMenu();

    /// Shows only the clients whose shown texts (any visible column, letter case ignored)
    /// contain `text`; an empty text shows them all. Kept for every later list and sort.
    void SetFilter(const QString& text);
    QString GetFilter() const { return m_filter; }
    /// The number of rows shown (all clients unless a filter hides some).
    int ShownRowCount() const { return m_rows.size(); }
    /// The visible columns' headers in their shown order, and the rows' texts the same way.
    QStringList VisibleHeaders() const;
    QVector<QStringList> VisibleRows() const;
    /// The selected row as tab-separated shown texts (empty when none is selected).
    QString SelectedRowText() const;
    /// Puts SelectedRowText() on the clipboard, when a row is selected.
    void CopySelectedRow();

signals:
    /// The user asked to save the shown list ("Сохранить список клиентов...").
    void SaveListRequested();

public slots:
    void OnHeaderClicked(int index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    /// Ctrl+C copies the selected row.
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// What tells one client from another across polls.
    struct ClientKey {
        qint32 keyId;
        quint32 address;
        QString host; // for a client without address
        QString application;
        QString userId;
        bool operator==(const ClientKey& other) const;
    };
    static ClientKey KeyOf(const CClientRecord& client);
    std::optional<ClientKey> SelectedClient() const;
    /// Selects the row of that client and keeps it in view; nothing when it is gone.
    void Reselect(const std::optional<ClientKey>& client);
    void SortClients();
    /// The rows to show: the indexes of the clients that pass the filter.
    void ApplyFilter();
    /// A client's texts as the table shows them, by column.
    static QStringList TextsOf(const CClientRecord& client);
    void FillRows();
    void RestoreHeader();
    void SaveHeader() const;

    std::unique_ptr<QMenu> m_columnMenu;
    std::unique_ptr<QMenu> m_contextMenu;
    QAction* m_copyAction = nullptr;
    QVector<CClientRecord> m_clients;
    QVector<int> m_rows; // indexes into m_clients, one per shown row
    QString m_filter;
    bool m_showingList = false;
};

/// The clients table's sort by `column`: a strict less-than over two clients, by the field
/// the column shows (an unknown column sorts as the address column); descending swaps them.
ClientComparator GetComparator(ClientsTable::Columns column, bool ascending);
