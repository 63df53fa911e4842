#pragma once

#include "agents/CClientRecord.h"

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

public slots:
    void OnHeaderClicked(int index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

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
    void FillRows();
    void RestoreHeader();
    void SaveHeader() const;

    std::unique_ptr<QMenu> m_columnMenu;
    QVector<CClientRecord> m_clients;
    bool m_showingList = false;
};
