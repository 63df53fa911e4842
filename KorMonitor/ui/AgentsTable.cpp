#include "KorMonitor/ui/AgentsTable.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMutexLocker>

#include <algorithm>

namespace {

// The Manager order: the local Manager first in either direction, then display names
// ignoring letter case.
struct ManagerOrder {
    bool ascending;
    bool operator()(const CAgentVisibleInfo& a, const CAgentVisibleInfo& b) const
    {
        // Tested before the direction is looked at, so descending order turns round only the
        // names. Two records that are both local, or both not, go on to the name comparison.
        if (a.IsLocalManager() != b.IsLocalManager())
            return a.IsLocalManager();
        const int order = QString::compare(a.GetVisibleName(), b.GetVisibleName(), Qt::CaseInsensitive);
        // Equal names give false in both directions, as std::sort requires; a plain negation of
        // the ascending result would call each of two equal records less than the other.
        return ascending ? order < 0 : order > 0;
    }
};

} // namespace

AgentsTable::AgentsTable(QWidget* parent)
    : QTableWidget(parent)
    , m_addAction(new QAction(QStringLiteral("&Добавить"), this))
    , m_editAction(new QAction(QStringLiteral("&Изменить"), this))
    , m_bindAction(new QAction(QStringLiteral("&Закрепить"), this))
    , m_unbindAction(new QAction(QStringLiteral("&Открепить"), this))
    , m_icons {QIcon(QStringLiteral(":/res/AgentOK.ico")), QIcon(QStringLiteral(":/res/AgentBad.ico")),
          QIcon(QStringLiteral(":/res/AgentOKM.ico")), QIcon(QStringLiteral(":/res/AgentBadM.ico")),
          QIcon(QStringLiteral(":/res/AgentNoM.ico"))}
{
    setColumnCount(1);
    setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Менеджеры")));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setLineWidth(10);
    setMidLineWidth(0);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTextElideMode(Qt::ElideNone);
    // One line per Manager: a long name is cut at the edge (its tool tip shows it whole).
    setWordWrap(false);
    setShowGrid(false);
    setSortingEnabled(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(false);

    connect(this, &QTableWidget::itemSelectionChanged, this, &AgentsTable::SelectedChanged);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &AgentsTable::OnHeaderClicked);
    connect(m_addAction, &QAction::triggered, this, &AgentsTable::OnAddBoundAgent);
    connect(m_editAction, &QAction::triggered, this, &AgentsTable::OnEditSelectedAgent);
    connect(m_bindAction, &QAction::triggered, this, &AgentsTable::OnMakeBoundSelectedAgent);
    connect(m_unbindAction, &QAction::triggered, this, &AgentsTable::OnMakeUnboundSelectedAgent);
}

void AgentsTable::ShowAgents(const QVector<CAgentVisibleInfo>& agents)
{
    // Copied before the refill, because the selected row number means nothing in the new order.
    CAgentVisibleInfo remembered;
    bool hadSelection = false;
    {
        QMutexLocker lock(&m_mutex);
        const int row = SelectedRow();
        if (row >= 0 && row < m_agents.size()) {
            remembered = m_agents.at(row);
            hadSelection = true;
        }
    }

    QVector<CAgentVisibleInfo> sorted = agents;
    std::sort(sorted.begin(), sorted.end(), ManagerOrder {m_ascending});

    int found = -1;
    if (hadSelection) {
        // An equal record is preferred. Failing that, the same identity will do, so a Manager
        // whose other details have changed stays selected; one without a known identity can be
        // found only by equality.
        for (int i = 0; i < sorted.size() && found < 0; ++i) {
            if (sorted.at(i) == remembered)
                found = i;
        }
        if (found < 0 && remembered.HasIdentity()) {
            for (int i = 0; i < sorted.size() && found < 0; ++i) {
                if (sorted.at(i).HasIdentity(remembered.GetIdentity()))
                    found = i;
            }
        }
    }

    // Filling the rows moves the selection about; only the outcome below is reported.
    {
        // Silences this table's own signals, itemSelectionChanged among them; the model and
        // selection model are separate objects and keep working, so the view still follows the
        // changes.
        const QSignalBlocker blocker(this);
        setUpdatesEnabled(false);
        setRowCount(sorted.size());
        for (int row = 0; row < sorted.size(); ++row) {
            const CAgentVisibleInfo& agent = sorted.at(row);
            QString text = agent.GetVisibleName();
            if (agent.IsLocalManager())
                text += QStringLiteral("(local)");
            // Cells of rows that remain are reused; a row just added by setRowCount has none yet.
            QTableWidgetItem* cell = item(row, 0);
            if (cell == nullptr) {
                cell = new QTableWidgetItem;
                setItem(row, 0, cell);
            }
            cell->setText(text);
            cell->setToolTip(ToolTipFor(agent));
            cell->setIcon(IconFor(agent));
        }
        if (found >= 0)
            selectRow(found);
        else
            clearSelection();
        setUpdatesEnabled(true);
    }
    const bool boundChanged = found >= 0 && sorted.at(found).IsBound() != remembered.IsBound();

    {
        // Replaced only after the search and the comparison above, and in a scope of its own, so
        // that the lock is gone before SelectedChanged is emitted.
        QMutexLocker lock(&m_mutex);
        m_agents = std::move(sorted);
    }

    // A selected Manager that merely moves, say from row 2 to row 5, is not reported, but one that
    // became bound or unbound is. With nothing selected before, every update is reported.
    if (!hadSelection || found < 0 || boundChanged)
        emit SelectedChanged();
}

// Writes to agent only when it returns true; the pointer must not be null. The row is checked
// against m_agents as well as for -1, since the row comes from the widget and the record from the
// list.
bool AgentsTable::GetSelectedAgent(CAgentVisibleInfo* agent) const
{
    QMutexLocker lock(&m_mutex);
    const int row = SelectedRow();
    if (row < 0 || row >= m_agents.size())
        return false;
    *agent = m_agents.at(row);
    return true;
}

QVector<CAgentVisibleInfo> AgentsTable::GetShownAgents() const
{
    QMutexLocker lock(&m_mutex);
    return m_agents;
}

// The actions belong to the table and are only lent to the menu, so the caller may destroy the
// menu and the next one offers the same actions. A point below the last row gives row -1, which
// leaves only the add action.
std::unique_ptr<QMenu> AgentsTable::CreateContextMenu(const QPoint& viewportPos)
{
    auto menu = std::make_unique<QMenu>();
    const int row = rowAt(viewportPos.y());
    QMutexLocker lock(&m_mutex);
    if (row < 0 || row >= m_agents.size()) {
        menu->addAction(m_addAction);
    } else if (m_agents.at(row).IsBound()) {
        menu->addAction(m_editAction);
        menu->addAction(m_unbindAction);
    } else {
        menu->addAction(m_bindAction);
    }
    return menu;
}

void AgentsTable::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // At the selected row, or over empty space when none is selected.
        const int row = SelectedRow();
        const QPoint at = row >= 0 ? visualItemRect(item(row, 0)).center() : QPoint(4, viewport()->height() - 4);
        const std::unique_ptr<QMenu> menu = CreateContextMenu(row >= 0 ? at : QPoint(-1, viewport()->height() + 1));
        menu->exec(viewport()->mapToGlobal(at));
        return;
    }
    const std::unique_ptr<QMenu> menu = CreateContextMenu(viewport()->mapFrom(this, event->pos()));
    menu->exec(event->globalPos());
}

void AgentsTable::keyPressEvent(QKeyEvent* event)
{
    // Enter stops here and does not reach the base class, which could treat it as activating the
    // item; without a current row it is passed on.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentRow() >= 0) {
        selectRow(currentRow());
        return;
    }
    QTableWidget::keyPressEvent(event);
}

QString AgentsTable::ToolTipFor(const CAgentVisibleInfo& agent)
{
    QString state;
    if (!agent.HasAnswered() && !agent.IsOnline())
        state = QStringLiteral("ещё не ответил");
    else if (!agent.IsOnline())
        state = QStringLiteral("не отвечает, связь потеряна");
    else if (agent.IsLagging())
        state = QStringLiteral("сбои связи, последний запрос остался без ответа");
    else
        state = QStringLiteral("отвечает");
    QString source;
    switch (agent.GetSource()) {
    case AgentSource::Passive:
        source = QStringLiteral("пассивным поиском");
        break;
    case AgentSource::Active:
        source = QStringLiteral("активным поиском");
        break;
    case AgentSource::Dns:
        source = QStringLiteral("DNS-поиском");
        break;
    case AgentSource::Local:
        source = QStringLiteral("на этом компьютере");
        break;
    case AgentSource::Bound:
        source = QStringLiteral("закреплён пользователем");
        break;
    }
    QStringList lines;
    lines << agent.GetVisibleName() + (agent.IsLocalManager() ? QStringLiteral("(local)") : QString());
    lines << QStringLiteral("Состояние: %1").arg(state);
    if (agent.IsBound())
        lines << QStringLiteral("Закреплённый Менеджер");
    if (agent.IsLocalManager())
        lines << QStringLiteral("Работает на этом компьютере");
    lines << QStringLiteral("Адрес: %1, порт %2").arg(agent.GetHostName()).arg(agent.GetPort());
    lines << QStringLiteral("Идентификатор: %1")
                 .arg(agent.HasIdentity() ? QString::fromStdString(IdentityToHex(agent.GetIdentity()))
                                          : QStringLiteral("ещё не известен"));
    lines << QStringLiteral("Найден: %1").arg(source);
    lines << QStringLiteral("Последний ответ: %1")
                 .arg(agent.LastAnswer().isValid()
                         ? agent.LastAnswer().toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
                         : QStringLiteral("не было"));
    return lines.join(QLatin1Char('\n'));
}

void AgentsTable::OnMakeBoundSelectedAgent()
{
    // The receiver gets a record of its own, so it may keep or change it while the table is
    // refilled.
    std::shared_ptr<CAgentVisibleInfo> copy;
    {
        QMutexLocker lock(&m_mutex);
        const int row = SelectedRow();
        if (row < 0 || row >= m_agents.size())
            return;
        copy = std::make_shared<CAgentVisibleInfo>(m_agents.at(row));
    }
    emit BoundingAgent(copy);
}

void AgentsTable::OnMakeUnboundSelectedAgent()
{
    // This signal and EditingSelectedAgent carry no record; a receiver can fetch it with
    // GetSelectedAgent.
    if (SelectedRow() >= 0)
        emit UnboundingSelectedAgent();
}

void AgentsTable::OnAddBoundAgent()
{
    emit AddingBoundAgent();
}

void AgentsTable::OnEditSelectedAgent()
{
    if (SelectedRow() >= 0)
        emit EditingSelectedAgent();
}

void AgentsTable::OnHeaderClicked(int /*index*/)
{
    m_ascending = !m_ascending;
    // The same records come back in the other order, so the selected one is found again and keeps
    // its selection.
    ShowAgents(GetShownAgents());
}

// An unbound Manager has two icons, chosen by lagging alone. A bound one has three: online and
// lagging gives BadBoundIcon, while offline gives NeverBoundIcon even if it has answered before.
const QIcon& AgentsTable::IconFor(const CAgentVisibleInfo& agent) const
{
    if (!agent.IsBound())
        return m_icons[agent.IsLagging() ? BadIcon : OkIcon];
    if (agent.IsOnline())
        return m_icons[agent.IsLagging() ? BadBoundIcon : OkBoundIcon];
    return m_icons[NeverBoundIcon];
}

// Takes no lock, so it can be called with m_mutex held, as several callers do. Single selection in
// a one-column table leaves at most one item to look at.
int AgentsTable::SelectedRow() const
{
    const QList<QTableWidgetItem*> items = selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}
