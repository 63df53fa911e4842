#pragma once

#include "KorMonitor/records/CAgentVisibleInfo.h"

#include <QIcon>
#include <QMutex>
#include <QTableWidget>
#include <QVector>

#include <memory>

class QAction;
class QMenu;

/// The Manager table: one row per live Manager, the local Manager first, the others by
/// display name; the selection survives list updates.
class AgentsTable final : public QTableWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentsTable)

public:
    explicit AgentsTable(QWidget* parent = nullptr);

    /// Shows a new Manager list, keeping the selected Manager selected where it is still listed.
    void ShowAgents(const QVector<CAgentVisibleInfo>& agents);
    /// A copy of the selected row's record; false when no row is selected.
    bool GetSelectedAgent(CAgentVisibleInfo* agent) const;
    /// The list as shown, in display order.
    QVector<CAgentVisibleInfo> GetShownAgents() const;
    bool IsAscending() const { return m_ascending; }
    /// The context menu for a point of the viewport: what the row there (or empty space) offers.
    std::unique_ptr<QMenu> CreateContextMenu(const QPoint& viewportPos);

signals:
    void SelectedChanged();
    void BoundingAgent(std::shared_ptr<CAgentVisibleInfo> copy);
    void UnboundingSelectedAgent();
    void AddingBoundAgent();
    void EditingSelectedAgent();

public slots:
    void OnMakeBoundSelectedAgent();
    void OnMakeUnboundSelectedAgent();
    void OnAddBoundAgent();
    void OnEditSelectedAgent();
    void OnHeaderClicked(int index);

    /// What a row's tool tip says of a Manager: the meaning of its icon, where it is, how
    /// it was found and when it last answered.
    static QString ToolTipFor(const CAgentVisibleInfo& agent);

protected:
    /// From the keyboard (the menu key) the menu is that of the selected row.
    void contextMenuEvent(QContextMenuEvent* event) override;
    /// Enter selects the current row.
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum IconIndex { OkIcon = 0, BadIcon = 1, OkBoundIcon = 2, BadBoundIcon = 3, NeverBoundIcon = 4 };
    const QIcon& IconFor(const CAgentVisibleInfo& agent) const;
    int SelectedRow() const;

    QAction* m_addAction;
    QAction* m_editAction;
    QAction* m_bindAction;
    QAction* m_unbindAction;
    bool m_ascending = true;
    mutable QMutex m_mutex;
    QVector<CAgentVisibleInfo> m_agents;
    QIcon m_icons[5];
};
