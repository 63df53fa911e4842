#include "KorMonitor/ui/ClientsTable.h"

#include "KorMonitor/agents/ClientComparator.h"
#include "KorMonitor/ui/WindowLayoutSettings.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QString kGroup = QStringLiteral("ClientsTable");
const QString kHeaderStateKey = QStringLiteral("headerState");
const QString kHeaderVisibilityKey = QStringLiteral("headerVisibility");

using Field = ClientComparator::Field;

struct ColumnSetup {
    const char16_t* header;
    int width;
    bool centred;
    Field sortField; // what a click on its header sorts by
};

// By column number: AddressColumn first, UserIdColumn last.
const ColumnSetup kColumns[ClientsTable::ColumnCount] = {
    {u"Адрес клиента", 135, false, Field::Host},
    {u"ID ключа", 70, true, Field::KeyId},
    {u"Приложение", 224, true, Field::Application},
    {u"Тайм-аут", 70, true, Field::Timeout},
    {u"Идентификатор пользователя", 224, true, Field::UserId},
};

QString HeaderText(int column)
{
    return QString::fromUtf16(kColumns[column].header);
}

// A text as a table cell shows it: up to its first zero code unit (a field sent with its
// terminator), without control characters, which would show as boxes.
QString ShownText(const QString& text)
{
    const int end = text.indexOf(QChar(0));
    const QString cut = end < 0 ? text : text.left(end);
    const auto control = [](QChar c) { return c.category() == QChar::Other_Control; };
    // Most texts need no cleaning and are returned without building a second string.
    if (std::none_of(cut.cbegin(), cut.cend(), control))
        return cut;
    QString shown;
    shown.reserve(cut.size());
    for (const QChar c : cut) {
        if (!control(c))
            shown.append(c);
    }
    return shown;
}

} // namespace

ClientsTable::ClientsTable(QWidget* parent)
    : QTableWidget(parent)
{
    setColumnCount(ColumnCount);
    for (int column = 0; column < ColumnCount; ++column) {
        setHorizontalHeaderItem(column, new QTableWidgetItem(HeaderText(column)));
        setColumnWidth(column, kColumns[column].width);
    }
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setShowGrid(true);
    // Qt's sorting would move cells alone, and row numbers would no longer match m_rows.
    setSortingEnabled(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(AddressColumn, Qt::AscendingOrder);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(false);

    // Comes after the default widths and sort indicator, so that a saved layout replaces them. The
    // restored indicator then decides the order of the first list shown.
    RestoreHeader();
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &ClientsTable::OnHeaderClicked);
}

ClientsTable::~ClientsTable()
{
    // The header is a child of the table and still exists in this destructor's body; it is gone
    // once the base class has been destroyed.
    SaveHeader();
}

void ClientsTable::ShowClients(const QVector<CClientRecord>& clients)
{
    // Each client's shown host name is looked up in the name cache once, here, rather
    // than in every comparison of the sort.
    // The texts are kept as shown; the address stays, to tell the client apart.
    const std::optional<ClientKey> selected = SelectedClient();
    // The key taken above holds its own copies of the texts, so it outlives the records cleared
    // here.
    m_clients.clear();
    m_clients.reserve(clients.size());
    for (const CClientRecord& client : clients) {
        // The display name is stored as the host, so GetHost returns the shown name from here on:
        // sorting, filtering, copying and export all work on what the user sees.
        m_clients.append(
            CClientRecord(ShownText(client.GetDisplayHost()), client.GetKeyId(), ShownText(client.GetApplication()),
                client.GetTimeout(), ShownText(client.GetUserId()), client.GetAddress(), client.IsLocal()));
    }
    // Set for an empty list too, which tells a list without clients from no list at all, the state
    // that Clear leaves.
    m_showingList = true;
    // Sorting has to come before the filter: m_rows holds positions in m_clients, and a later sort
    // would leave them pointing at other clients.
    SortClients();
    ApplyFilter();
    FillRows();
    Reselect(selected);
}

// The filter text, the sort indicator and the columns stay, so they apply again to the next list.
void ClientsTable::Clear()
{
    m_clients.clear();
    m_rows.clear();
    m_showingList = false;
    setRowCount(0);
}

void ClientsTable::OnHeaderClicked(int /*index*/)
{
    // The header has already moved its sort indicator.
    const std::optional<ClientKey> selected = SelectedClient();
    // SortClients reads column and direction from the header, which is why the index argument is
    // not used. The filter's result is the same set of clients, but their positions have changed.
    SortClients();
    ApplyFilter();
    FillRows();
    Reselect(selected);
}

void ClientsTable::SetFilter(const QString& text)
{
    if (text == m_filter)
        return;
    const std::optional<ClientKey> selected = SelectedClient();
    m_filter = text;
    // No sorting is needed: the filter picks from m_clients without changing its order.
    ApplyFilter();
    FillRows();
    Reselect(selected);
}

// Collects the indexes of matching clients in ascending order, so the rows keep the sort order.
// With four clients of which the first and last match, m_rows is {0, 3}, and table row 1 shows
// client 3. An empty filter lets every client through; otherwise one visible column containing the
// text, in either letter case, is enough.
void ClientsTable::ApplyFilter()
{
    m_rows.clear();
    m_rows.reserve(m_clients.size());
    bool visible[ColumnCount];
    // Read once for the whole pass rather than for each client.
    for (int column = 0; column < ColumnCount; ++column)
        visible[column] = !isColumnHidden(column);
    for (int i = 0; i < m_clients.size(); ++i) {
        bool shown = m_filter.isEmpty();
        if (!shown) {
            const CClientRecord& client = m_clients.at(i);
            // The numbers' texts are made only when the columns' own texts do not match.
            shown = (visible[AddressColumn] && client.GetHost().contains(m_filter, Qt::CaseInsensitive))
                || (visible[ApplicationColumn] && client.GetApplication().contains(m_filter, Qt::CaseInsensitive))
                || (visible[UserIdColumn] && client.GetUserId().contains(m_filter, Qt::CaseInsensitive))
                || (visible[KeyIdColumn] && client.GetKeyText().contains(m_filter, Qt::CaseInsensitive))
                || (visible[TimeoutColumn]
                    && QString::number(quint32(client.GetTimeout())).contains(m_filter, Qt::CaseInsensitive));
        }
        if (shown)
            m_rows.append(i);
    }
}

// Gives the texts by logical column, hidden ones included; the callers pick and order them.
QStringList ClientsTable::TextsOf(const CClientRecord& client)
{
    return {client.GetHost(), client.GetKeyText(), client.GetApplication(),
        QString::number(quint32(client.GetTimeout())), client.GetUserId()};
}

QStringList ClientsTable::VisibleHeaders() const
{
    QStringList headers;
    const QHeaderView* header = horizontalHeader();
    // Goes by position on the screen: if the key ID column stands first, visual 0 gives logical
    // column 1. VisibleRows and SelectedRowText walk the same way, so headers and values stay in
    // step.
    for (int visual = 0; visual < ColumnCount; ++visual) {
        const int column = header->logicalIndex(visual);
        if (!isColumnHidden(column))
            headers << HeaderText(column);
    }
    return headers;
}

QVector<QStringList> ClientsTable::VisibleRows() const
{
    QVector<QStringList> rows;
    rows.reserve(m_rows.size());
    const QHeaderView* header = horizontalHeader();
    // Covers only the clients that pass the filter, in their shown order.
    for (const int index : m_rows) {
        const QStringList texts = TextsOf(m_clients.at(index));
        QStringList row;
        for (int visual = 0; visual < ColumnCount; ++visual) {
            const int column = header->logicalIndex(visual);
            if (!isColumnHidden(column))
                row << texts.at(column);
        }
        rows.append(row);
    }
    return rows;
}

QString ClientsTable::SelectedRowText() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    // The view's row is checked against m_rows before it is used as an index; a row outside it
    // counts as no selection.
    if (selected.isEmpty() || selected.first().row() >= m_rows.size())
        return QString();
    const QStringList texts = TextsOf(m_clients.at(m_rows.at(selected.first().row())));
    QStringList row;
    const QHeaderView* header = horizontalHeader();
    for (int visual = 0; visual < ColumnCount; ++visual) {
        const int column = header->logicalIndex(visual);
        if (!isColumnHidden(column))
            row << texts.at(column);
    }
    // ShownText has removed tabs from the host, application and user texts, so none of these can
    // split into two fields when pasted.
    return row.join(QLatin1Char('\t'));
}

void ClientsTable::CopySelectedRow()
{
    const QString text = SelectedRowText();
    // Without a selected row the clipboard keeps what it had.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void ClientsTable::keyPressEvent(QKeyEvent* event)
{
    // Handled before the base class, which would copy only the current cell.
    if (event->matches(QKeySequence::Copy)) {
        CopySelectedRow();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

bool ClientsTable::ClientKey::operator==(const ClientKey& other) const
{
    // The timeout is not compared, so a client whose timeout changes between two lists stays
    // selected.
    return keyId == other.keyId && address == other.address && host == other.host && application == other.application
        && userId == other.userId;
}

// Two records with the same non-zero address get equal keys even if their shown names differ, as
// long as key ID, application and user agree; at address 0 the host text takes the address's
// place.
ClientsTable::ClientKey ClientsTable::KeyOf(const CClientRecord& client)
{
    // A client with an address is known by it, whatever name it is shown by.
    return ClientKey {client.GetKeyId(), client.GetAddress(), client.GetAddress() != 0 ? QString() : client.GetHost(),
        client.GetApplication(), client.GetUserId()};
}

std::optional<ClientsTable::ClientKey> ClientsTable::SelectedClient() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= m_rows.size())
        return std::nullopt;
    return KeyOf(m_clients.at(m_rows.at(rows.first().row())));
}

// With no client given the loop does not run and the selection is cleared. If several rows have
// the same key, the first is taken. A client that the filter hides loses its selection, and
// clearing the filter does not bring it back.
void ClientsTable::Reselect(const std::optional<ClientKey>& client)
{
    int found = -1;
    for (int row = 0; client && row < m_rows.size() && found < 0; ++row) {
        if (KeyOf(m_clients.at(m_rows.at(row))) == *client)
            found = row;
    }
    if (found < 0) {
        clearSelection();
        return;
    }
    selectRow(found);
    // FillRows has given every row its cells, so the item exists.
    scrollToItem(item(found, 0), QAbstractItemView::EnsureVisible);
}

void ClientsTable::SortClients()
{
    const QHeaderView* header = horizontalHeader();
    if (!header->isSortIndicatorShown())
        return;
    const int column = header->sortIndicatorSection();
    if (column < 0 || column >= ColumnCount)
        return;
    const bool ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
    const Field field = kColumns[column].sortField;
    if (field == Field::KeyId || field == Field::Timeout) {
        std::sort(m_clients.begin(), m_clients.end(), GetComparator(Columns(column), ascending));
        return;
    }

    // Texts compare ignoring letter case, as ClientComparator does; folding each text once
    // rather than in every comparison makes large lists several times faster to sort.
    // Each shown host is already the name it is shown by (see ShowClients).
    std::vector<std::pair<QString, int>> keys;
    keys.reserve(size_t(m_clients.size()));
    for (int i = 0; i < m_clients.size(); ++i) {
        const CClientRecord& client = m_clients.at(i);
        const QString& text = field == Field::Host ? client.GetHost()
            : field == Field::Application          ? client.GetApplication()
                                                   : client.GetUserId();
        keys.emplace_back(text.toCaseFolded(), i);
    }
    if (ascending)
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    else
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
    QVector<CClientRecord> sorted;
    sorted.reserve(m_clients.size());
    for (const auto& key : keys)
        sorted.append(std::move(m_clients[key.second]));
    m_clients = std::move(sorted);
}

void ClientsTable::FillRows()
{
    setUpdatesEnabled(false);
    // Done before the model is silenced, so the view learns of added and removed rows in the
    // normal way.
    setRowCount(m_rows.size());
    // One layout change for the whole list rather than a change signal per cell.
    QAbstractItemModel* cells = model();
    emit cells->layoutAboutToBeChanged();
    {
        // Blocks the change signals of the single cells. The scope must end before layoutChanged
        // is emitted, or that signal would be blocked too and the view would miss the end of the
        // change.
        const QSignalBlocker quiet(cells);
        const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
        for (int row = 0; row < m_rows.size(); ++row) {
            const CClientRecord& client = m_clients.at(m_rows.at(row));
            const QString texts[ColumnCount] = {
                client.GetHost(),
                client.GetKeyText(),
                client.GetApplication(),
                QString::number(quint32(client.GetTimeout())),
                client.GetUserId(),
            };
            for (int column = 0; column < ColumnCount; ++column) {
                QTableWidgetItem* cell = item(row, column);
                // A cell is made, and its alignment set, only the first time its row is needed;
                // later fills replace the text alone.
                if (cell == nullptr) {
                    cell = new QTableWidgetItem;
                    if (kColumns[column].centred)
                        cell->setTextAlignment(centred);
                    setItem(row, column, cell);
                }
                cell->setText(texts[column]);
            }
        }
    }
    emit cells->layoutChanged();
    setUpdatesEnabled(true);
}

// Built on first use and kept; the table owns it, so callers must not delete it.
QMenu* ClientsTable::GetColumnMenu()
{
    if (!m_columnMenu) {
        m_columnMenu = std::make_unique<QMenu>();
        for (int column = 0; column < ColumnCount; ++column) {
            QAction* action = m_columnMenu->addAction(HeaderText(column));
            action->setCheckable(true);
            // Set before toggled is connected, so that building the menu changes no column.
            action->setChecked(!isColumnHidden(column));
            connect(action, &QAction::toggled, this, [this, column](bool visible) {
                // The column is hidden or shown first, because ApplyFilter asks for the current
                // visibility: hiding the only column that matches removes the client from the
                // rows.
                setColumnHidden(column, !visible);
                // The find line looks only at what is shown.
                if (!m_filter.isEmpty()) {
                    const std::optional<ClientKey> selected = SelectedClient();
                    ApplyFilter();
                    FillRows();
                    Reselect(selected);
                }
            });
        }
    }
    return m_columnMenu.get();
}

QMenu* ClientsTable::GetContextMenu()
{
    if (!m_contextMenu) {
        m_contextMenu = std::make_unique<QMenu>();
        m_copyAction = m_contextMenu->addAction(QStringLiteral("&Копировать"), this, &ClientsTable::CopySelectedRow);
        m_copyAction->setObjectName(QStringLiteral("m_copyAction"));
        m_copyAction->setShortcut(QKeySequence::Copy);
        QAction* save = m_contextMenu->addAction(
            QStringLiteral("&Сохранить список клиентов..."), this, &ClientsTable::SaveListRequested);
        save->setObjectName(QStringLiteral("m_saveListAction"));
        m_contextMenu->addSeparator();
        // These are the column menu's own actions, not copies, so a column switched in one menu is
        // shown the same way in the other. GetColumnMenu builds them if needed.
        m_contextMenu->addActions(GetColumnMenu()->actions());
    }
    // Worked out on every call, since the menu is kept while the selection changes.
    m_copyAction->setEnabled(!SelectedRowText().isEmpty());
    return m_contextMenu.get();
}

void ClientsTable::contextMenuEvent(QContextMenuEvent* event)
{
    // From the keyboard the menu opens near the viewport's top left corner, not at the event's
    // position.
    const QPoint at
        = event->reason() == QContextMenuEvent::Keyboard ? viewport()->mapToGlobal(QPoint(4, 4)) : event->globalPos();
    GetContextMenu()->exec(at);
}

void ClientsTable::RestoreHeader()
{
    const std::unique_ptr<QSettings> settings = OpenWindowLayoutSettings();
    settings->beginGroup(kGroup);
    const QByteArray state = settings->value(kHeaderStateKey).toByteArray();
    // With nothing saved the defaults set by the constructor remain.
    if (!state.isEmpty())
        horizontalHeader()->restoreState(state);
    const QByteArray visibility = settings->value(kHeaderVisibilityKey).toByteArray();
    // One byte for each logical column, where 0 hides it: 1, 0, 1 hides the second column. Surplus
    // bytes are ignored, and columns beyond the end of a shorter array keep their state.
    const int count = std::min(int(visibility.size()), int(ColumnCount));
    for (int column = 0; column < count; ++column) {
        if (visibility.at(column) == 0)
            setColumnHidden(column, true);
    }
}

void ClientsTable::SaveHeader() const
{
    const std::unique_ptr<QSettings> settings = OpenWindowLayoutSettings();
    settings->beginGroup(kGroup);
    settings->setValue(kHeaderStateKey, horizontalHeader()->saveState());
    QByteArray visibility;
    // Written by logical column, so the bytes mean the same whatever order the columns stand in on
    // the screen; RestoreHeader reads them back that way.
    for (int column = 0; column < ColumnCount; ++column)
        visibility.append(isColumnHidden(column) ? char(0) : char(1));
    settings->setValue(kHeaderVisibilityKey, visibility);
}

ClientComparator GetComparator(ClientsTable::Columns column, bool ascending)
{
    const bool known = column >= 0 && column < ClientsTable::ColumnCount;
    return ClientComparator(known ? kColumns[column].sortField : Field::Host, ascending);
}
