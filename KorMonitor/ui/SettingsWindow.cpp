/*
 * Lets the user edit the search settings and the list of bound Managers on working copies. The
 * handlers change m_settings or m_agents and finish in UpdateButtons, which copies both into
 * m_workingStore and compares it with m_appliedStore, the state last taken in by Show or Reload.
 * That difference decides whether Apply is enabled and whether closing asks a question. Applying
 * just emits ApplyPressed; the difference goes away when Reload brings a store that matches the
 * edits.
 */
#include "KorMonitor/ui/SettingsWindow.h"

#include "KorMonitor/ui/BoundAgentWindow.h"
#include "KorMonitor/ui/HelpKey.h"
#include "ui_SettingsWindow.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QSpinBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// The values are positions in the form's tab widget and must follow the order of its tabs.
enum Tab { MonitoringTab = 0, BoundTab = 1 };
enum Column { NameColumn = 0, AddressColumn = 1, PortColumn = 2 };

// 0 for text that is not a port number.
quint16 PortFromText(const QString& text)
{
    // The conversion fails above 65535 as well as on text without a number, so "70000" and "" both
    // give 0, while "8080" gives 8080.
    bool ok = false;
    const quint16 port = text.toUShort(&ok);
    return ok ? port : 0;
}

} // namespace

SettingsWindow::SettingsWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::SettingsWindow>())
{
    m_ui->setupUi(this);
    // At least 45 pixels, and room for five digits whatever the font.
    for (QSpinBox* port : {m_ui->m_passiveSearchPort, m_ui->m_activeSearchPort})
        port->setMinimumWidth(qMax(port->minimumWidth(), port->sizeHint().width()));
    // Columns start at their default width unless the platform's font needs more for the title.
    QHeaderView* header = m_ui->m_agentsTable->horizontalHeader();
    // A column is widened but not narrowed: at 100 pixels it grows to 130 if the title needs that,
    // and stays at 100 if the title needs 80. The last column is left as it is.
    for (int column = 0; column + 1 < header->count(); ++column)
        header->resizeSection(column, qMax(header->sectionSize(column), header->sectionSizeHint(column)));

    connect(m_ui->m_tabWidget, &QTabWidget::currentChanged, this, &SettingsWindow::OnTabChanged);
    // clicked comes from the user and not from setChecked, so SetControls can set the check boxes
    // without running these handlers.
    connect(m_ui->m_passiveSearchCheck, &QCheckBox::clicked, this, &SettingsWindow::OnPassiveChecked);
    connect(m_ui->m_activeSearchCheck, &QCheckBox::clicked, this, &SettingsWindow::OnActiveChecked);
    connect(m_ui->m_dnsSearchCheck, &QCheckBox::clicked, this, &SettingsWindow::OnDnsSearchChecked);
    connect(m_ui->m_resolveNamesCheck, &QCheckBox::clicked, this, &SettingsWindow::OnResolveChecked);
    connect(m_ui->m_passiveSearchPort, &QSpinBox::textChanged, this, &SettingsWindow::OnPassivePortChanged);
    connect(m_ui->m_activeSearchPort, &QSpinBox::textChanged, this, &SettingsWindow::OnActivePortChanged);
    connect(m_ui->m_agentsTable, &QTableWidget::itemSelectionChanged, this, &SettingsWindow::OnAgentSelectionChanged);
    connect(m_ui->m_addAgentButton, &QPushButton::clicked, this, &SettingsWindow::OnAddAgentPressed);
    connect(m_ui->m_editAgentButton, &QPushButton::clicked, this, &SettingsWindow::OnEditAgentPressed);
    connect(m_ui->m_deleteAgentButton, &QPushButton::clicked, this, &SettingsWindow::OnDeleteAgentPressed);
    connect(m_ui->m_defaultsButton, &QPushButton::clicked, this, &SettingsWindow::OnDefaultsButtonPressed);
    connect(m_ui->m_okButton, &QPushButton::clicked, this, &SettingsWindow::OnOkButtonPressed);
    connect(m_ui->m_cancelButton, &QPushButton::clicked, this, &SettingsWindow::reject);
    connect(m_ui->m_applyButton, &QPushButton::clicked, this, &SettingsWindow::OnApplyButtonPressed);
    // The bound list from the keyboard and the mouse: Enter or a double click edits, Delete removes.
    connect(m_ui->m_agentsTable, &QTableWidget::cellDoubleClicked, this, &SettingsWindow::OnEditAgentPressed);
    m_ui->m_agentsTable->installEventFilter(this);
    InstallHelpKey(this, QStringLiteral("kormonitor.htm#settings"));

    SetControls(m_settings);
    FillTable();
    UpdateButtons();
}

SettingsWindow::~SettingsWindow() = default;

// Starts from fresh copies of the store, so edits abandoned in an earlier showing are gone.
// Returns when the dialog is closed.
void SettingsWindow::Show(const SettingsStore& store, bool startWithBound)
{
    // Taken over before the table is filled, because FillTable already ends in a comparison with
    // this store.
    m_appliedStore.AssignFrom(store);
    m_settings = store.GetSearchSettings();
    m_agents = store.GetBoundAgents();
    SetControls(m_settings);
    FillTable();
    {
        // The button update below covers the tab as well.
        const QSignalBlocker blocker(m_ui->m_tabWidget);
        m_ui->m_tabWidget->setCurrentIndex(startWithBound ? BoundTab : MonitoringTab);
    }
    UpdateButtons();
    exec();
}

// Replaces just the state that edits are compared with. What the user has changed stays in the
// controls, and Apply turns grey if the new store matches it.
void SettingsWindow::Reload(const SettingsStore& store)
{
    m_appliedStore.AssignFrom(store);
    UpdateButtons();
}

// Cancel, Escape and the title bar's close button all end up here, so the question covers each of
// them.
void SettingsWindow::reject()
{
    if (IsChanged()) {
        QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
            QStringLiteral("Изменения в настройках не были применены. Закрыть диалог?"),
            QMessageBox::Yes | QMessageBox::No, this);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
        // Closing the question with Escape counts as No and keeps the dialog open.
        if (box.exec() != QMessageBox::Yes)
            return;
    }
    QDialog::reject();
}

void SettingsWindow::OnTabChanged(int /*index*/)
{
    UpdateButtons();
}

// Changes the working copy alone: the bound list is untouched, and nothing takes effect until it
// is applied.
void SettingsWindow::OnDefaultsButtonPressed()
{
    // Everything, the intervals without controls of their own included.
    m_settings = SearchSettings();
    SetControls(m_settings);
    UpdateButtons();
}

void SettingsWindow::OnOkButtonPressed()
{
    OnApplyButtonPressed();
    // accept() does not pass through reject(), so OK closes without the question.
    accept();
}

void SettingsWindow::OnApplyButtonPressed()
{
    // OK comes through here too, even with nothing changed, and must not announce an apply then.
    if (IsChanged())
        emit ApplyPressed();
    // If a receiver of the signal has called Reload by now, the stores match and Apply is
    // disabled.
    UpdateButtons();
}

void SettingsWindow::OnPassiveChecked(bool checked)
{
    m_settings.UsePassive = checked;
    // The port stays in m_settings while its box is disabled, so ticking the check box again
    // brings back the same number.
    m_ui->m_passiveSearchPort->setEnabled(checked);
    m_ui->m_passiveSearchPortLabel->setEnabled(checked);
    UpdateButtons();
}

void SettingsWindow::OnActiveChecked(bool checked)
{
    m_settings.UseActive = checked;
    m_ui->m_activeSearchPort->setEnabled(checked);
    m_ui->m_activeSearchPortLabel->setEnabled(checked);
    UpdateButtons();
}

void SettingsWindow::OnDnsSearchChecked(bool checked)
{
    m_settings.UseDns = checked;
    UpdateButtons();
}

void SettingsWindow::OnResolveChecked(bool checked)
{
    m_settings.Resolve = checked;
    UpdateButtons();
}

void SettingsWindow::OnPassivePortChanged(QString text)
{
    const quint16 port = PortFromText(text);
    // Unusable text leaves the last good port in place: with 5000 stored, an emptied box still
    // means 5000.
    if (port != 0)
        m_settings.PassivePort = port;
    UpdateButtons();
}

void SettingsWindow::OnActivePortChanged(QString text)
{
    const quint16 port = PortFromText(text);
    if (port != 0)
        m_settings.ActivePort = port;
    UpdateButtons();
}

void SettingsWindow::OnAgentSelectionChanged()
{
    const bool selected = !m_ui->m_agentsTable->selectedItems().isEmpty();
    m_ui->m_editAgentButton->setEnabled(selected);
    m_ui->m_deleteAgentButton->setEnabled(selected);
    UpdateButtons();
}

void SettingsWindow::OnAddAgentPressed()
{
    BoundAgentWindow dialog(m_agents, this);
    if (dialog.exec() == QDialog::Accepted) {
        m_agents.append(dialog.GetResult());
        FillTable();
        SelectRow(m_agents.size() - 1);
    }
    UpdateButtons();
}

void SettingsWindow::OnEditAgentPressed()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    // The entry leaves the list while it is edited, so that it does not conflict with itself.
    const CBoundAgentRecord entry = m_agents.takeAt(row);
    BoundAgentWindow dialog(m_agents, this);
    dialog.Fill(entry);
    if (dialog.exec() == QDialog::Accepted) {
        // The list is one shorter here, so inserting at the old index restores the order: entry 2
        // of four is taken out, three remain, and the result goes back in at 2. Both branches must
        // insert, or the entry would be lost.
        m_agents.insert(row, dialog.GetResult());
        FillTable();
        SelectRow(row);
    } else {
        m_agents.insert(row, entry);
    }
    UpdateButtons();
}

// With three entries, deleting row 2 selects min(2, 1) = 1. Deleting the sole entry gives -1,
// which SelectRow ignores.
void SettingsWindow::OnDeleteAgentPressed()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    m_agents.removeAt(row);
    FillTable();
    // The next entry (or the new last one) is selected, so that several go in a row.
    SelectRow(std::min(row, int(m_agents.size()) - 1));
    UpdateButtons();
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->m_agentsTable && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return is the main key and Enter the one on the keypad. Consuming them keeps the dialog
        // from taking them as a press of its default button; without a selected row they pass on.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && SelectedRow() >= 0) {
            OnEditAgentPressed();
            return true;
        }
        if (key == Qt::Key_Delete && SelectedRow() >= 0) {
            OnDeleteAgentPressed();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void SettingsWindow::SetPassivePortTaken(bool taken)
{
    m_ui->m_passivePortTakenLabel->setVisible(taken);
}

// Fills the controls without touching m_settings; the caller refreshes the buttons afterwards.
void SettingsWindow::SetControls(const SearchSettings& settings)
{
    // Setting the spin boxes must not count as typing.
    const QSignalBlocker passiveBlocker(m_ui->m_passiveSearchPort);
    const QSignalBlocker activeBlocker(m_ui->m_activeSearchPort);
    m_ui->m_passiveSearchCheck->setChecked(settings.UsePassive);
    m_ui->m_activeSearchCheck->setChecked(settings.UseActive);
    m_ui->m_dnsSearchCheck->setChecked(settings.UseDns);
    m_ui->m_resolveNamesCheck->setChecked(settings.Resolve);
    m_ui->m_passiveSearchPort->setValue(settings.PassivePort);
    m_ui->m_activeSearchPort->setValue(settings.ActivePort);
    // Set by hand, because setChecked does not run the click handlers that otherwise enable the
    // port fields.
    m_ui->m_passiveSearchPort->setEnabled(settings.UsePassive);
    m_ui->m_passiveSearchPortLabel->setEnabled(settings.UsePassive);
    m_ui->m_activeSearchPort->setEnabled(settings.UseActive);
    m_ui->m_activeSearchPortLabel->setEnabled(settings.UseActive);
}

// Rebuilds the table so that row n shows entry n of m_agents, which SelectedRow and the edit and
// delete handlers rely on. The table owns the items and deletes those it replaces.
void SettingsWindow::FillTable()
{
    QTableWidget* table = m_ui->m_agentsTable;
    table->clearSelection();
    table->setRowCount(m_agents.size());
    for (int row = 0; row < m_agents.size(); ++row) {
        const CBoundAgentRecord& entry = m_agents.at(row);
        table->setItem(row, NameColumn, new QTableWidgetItem(entry.GetVisibleName()));
        table->setItem(row, AddressColumn, new QTableWidgetItem(entry.GetAddress()));
        table->setItem(row, PortColumn, new QTableWidgetItem(entry.GetPortText()));
    }
    // Called directly, since no selection signal comes if nothing was selected before.
    OnAgentSelectionChanged();
}

void SettingsWindow::SelectRow(int row)
{
    if (row < 0 || row >= m_ui->m_agentsTable->rowCount())
        return;
    m_ui->m_agentsTable->selectRow(row);
    m_ui->m_agentsTable->scrollToItem(m_ui->m_agentsTable->item(row, NameColumn));
}

// Gives -1 unless exactly one whole row is selected.
int SettingsWindow::SelectedRow() const
{
    const QModelIndexList rows = m_ui->m_agentsTable->selectionModel()->selectedRows();
    if (rows.size() != 1)
        return -1;
    const int row = rows.first().row();
    // After an entry is removed, the table has one row too many until FillTable has run; a row
    // past the end of the list counts as no selection.
    return row < m_agents.size() ? row : -1;
}

// Compares what UpdateButtons last stored, so an edit counts only after that method has run.
bool SettingsWindow::IsChanged() const
{
    return !m_workingStore.SameInSettingsWindow(m_appliedStore);
}

void SettingsWindow::UpdateButtons()
{
    // Both copies must be made before IsChanged below, which reads the working store.
    m_workingStore.SetSearchSettings(m_settings);
    m_workingStore.SetBoundAgents(m_agents);
    m_ui->m_applyButton->setEnabled(IsChanged());
    m_ui->m_defaultsButton->setEnabled(
        m_ui->m_tabWidget->currentIndex() == MonitoringTab && !SameMonitoringFields(m_settings, SearchSettings()));
}
