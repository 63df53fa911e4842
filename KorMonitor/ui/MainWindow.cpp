/*
 * Wires the main window's tables, menus, find line and tray icon together and passes user requests
 * on as signals. Data comes in through ShowAgents and ShowClients; when the list, the filter or
 * the selected Manager changes, UpdateCountLine rebuilds the count line and the state of the save
 * action from the client table. Minimising stores the position and hides the window; showEvent and
 * moveEvent together bring it back to that place. The saved layout is read in the constructor and
 * written in closeEvent.
 */
#include "KorMonitor/ui/MainWindow.h"

#include "KorMonitor/ui/AboutWindow.h"
#include "KorMonitor/ui/AgentsTable.h"
#include "KorMonitor/ui/ClientListCsv.h"
#include "KorMonitor/ui/ClientsTable.h"
#include "KorMonitor/ui/HelpKey.h"
#include "KorMonitor/ui/TrayIcon.h"
#include "KorMonitor/ui/WindowLayoutSettings.h"
#include "common/WindowRaise.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSaveFile>
#include <QShortcut>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

const QString kGroup = QStringLiteral("MainWindow");
const QString kGeometryKey = QStringLiteral("geometry");
const QString kStateKey = QStringLiteral("state");
constexpr int kArmDelayMs = 3000;

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::MainWindow>())
{
    // Creates the widgets and actions of the form; everything below reaches through m_ui and needs
    // them to exist.
    m_ui->setupUi(this);
    m_ui->m_splitter->setStretchFactor(0, 1);
    m_ui->m_splitter->setStretchFactor(1, 4);

    m_trayIcon = new TrayIcon(m_ui->m_overlapAction, this);
    connect(m_trayIcon, &TrayIcon::RaiseWindowPressed, this, &MainWindow::Raise);
    connect(m_trayIcon, &TrayIcon::ClosePressed, this, &QWidget::close);
    // The tray icon is the timer's context object: if it is destroyed within the three seconds,
    // the call is dropped and the captured pointer is not used.
    QTimer::singleShot(kArmDelayMs, m_trayIcon, [tray = m_trayIcon] { tray->SetArmed(true); });

    RestoreLayout();

    // Saving the client list: in the Monitor menu before the settings, and in the client
    // table's menu. Enabled while a list is shown.
    m_saveClientsAction = new QAction(QStringLiteral("Сохранить список кл&иентов..."), this);
    m_saveClientsAction->setObjectName(QStringLiteral("m_saveClientsAction"));
    m_saveClientsAction->setEnabled(false);
    m_ui->menu->insertAction(m_ui->m_usageAction, m_saveClientsAction);
    m_ui->menu->insertSeparator(m_ui->m_settingsAction);
    connect(m_saveClientsAction, &QAction::triggered, this, &MainWindow::OnSaveClientListTriggered);
    connect(m_ui->m_clientsTable, &ClientsTable::SaveListRequested, this, &MainWindow::OnSaveClientListTriggered);

    // The find line below the client table, hidden until Ctrl+F.
    m_findLine = new QLineEdit(m_ui->verticalLayoutWidget);
    m_findLine->setObjectName(QStringLiteral("m_findLine"));
    m_findLine->setPlaceholderText(QStringLiteral("Найти клиентов (Esc - закрыть)"));
    m_findLine->setClearButtonEnabled(true);
    m_findLine->hide();
    // Inserting at the label's own index pushes the label down, so the find line sits directly
    // above the count.
    m_ui->verticalLayout->insertWidget(m_ui->verticalLayout->indexOf(m_ui->m_clientsCountLabel), m_findLine);
    m_findLine->installEventFilter(this);
    // textChanged also fires when the code changes the text, so the clear() on Escape removes the
    // filter and refreshes the count through this same path.
    connect(m_findLine, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_ui->m_clientsTable->SetFilter(text);
        UpdateCountLine();
    });
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName(QStringLiteral("m_findShortcut"));
    connect(find, &QShortcut::activated, this, &MainWindow::OnFindTriggered);

    connect(m_ui->m_overlapAction, &QAction::triggered, this, &MainWindow::OnStayOnTopActionTriggered);
    connect(m_ui->m_attachAction, &QAction::triggered, this, &MainWindow::OnBoundAgent);
    connect(m_ui->m_detachAction, &QAction::triggered, this, &MainWindow::OnUnboundAgent);
    connect(m_ui->m_addAction, &QAction::triggered, this, &MainWindow::OnAddAgent);
    connect(m_ui->m_aboutAction, &QAction::triggered, this, &MainWindow::OnAboutActionTriggered);
    connect(m_ui->m_helpAction, &QAction::triggered, this, &MainWindow::OnHelpActionTriggered);
    connect(m_ui->m_settingsAction, &QAction::triggered, this, &MainWindow::OnSettingsActionTriggered);
    connect(m_ui->m_viewAttchedAction, &QAction::triggered, this, &MainWindow::OnShowBoundAgentsTriggered);
    connect(m_ui->m_usageAction, &QAction::triggered, this, &MainWindow::OnUsageActionTriggered);

    // Apart from the selection change, which is handled here first, the table's signals are
    // re-emitted unchanged as the window's own.
    AgentsTable* agents = m_ui->m_agentsTable;
    connect(agents, &AgentsTable::SelectedChanged, this, &MainWindow::OnSelectedAgentChanged);
    connect(agents, &AgentsTable::BoundingAgent, this, &MainWindow::BoundingAgent);
    connect(agents, &AgentsTable::UnboundingSelectedAgent, this, &MainWindow::UnboundingSelectedAgent);
    connect(agents, &AgentsTable::AddingBoundAgent, this, &MainWindow::AddingBoundAgent);
    connect(agents, &AgentsTable::EditingSelectedAgent, this, &MainWindow::EditingSelectedAgent);
}

// Defined here because the header only forward-declares Ui::MainWindow, and unique_ptr needs the
// complete type to delete it.
MainWindow::~MainWindow() = default;

// Both pointers must be valid. They are written in either case: without a selection the caller
// gets an empty name and port 0, not its old values.
bool MainWindow::GetSelectedAgentAddress(QString* hostName, quint16* port) const
{
    CAgentVisibleInfo agent;
    if (!m_ui->m_agentsTable->GetSelectedAgent(&agent)) {
        hostName->clear();
        *port = 0;
        return false;
    }
    *hostName = agent.GetHostName();
    *port = agent.GetPort();
    return true;
}

ManagerIdentity MainWindow::GetSelectedAgentIdentity() const
{
    CAgentVisibleInfo agent;
    if (!m_ui->m_agentsTable->GetSelectedAgent(&agent))
        return ManagerIdentity {};
    return agent.GetIdentity();
}

void MainWindow::ShowAgents(const QVector<CAgentVisibleInfo>& agents)
{
    m_trayIcon->Update(agents);
    m_ui->m_agentsTable->ShowAgents(agents);
}

void MainWindow::ShowClients(const QVector<CClientRecord>& clients)
{
    // The table must have the new list before the count line is rebuilt, since the count is read
    // back from the table.
    m_ui->m_clientsTable->ShowClients(clients);
    UpdateCountLine();
}

// Must be called after whatever changes the list or the filter. With 12 records, 3 of them local,
// and a filter that leaves 5 rows, the text gives 12 clients, 3 local, and 5 found of 12; without
// a filter the last part is left out.
void MainWindow::UpdateCountLine()
{
    // The line describes what the table shows, and nothing while it shows no list.
    const ClientsTable* table = m_ui->m_clientsTable;
    if (!table->IsShowingList()) {
        m_ui->m_clientsCountLabel->clear();
        m_saveClientsAction->setEnabled(false);
        return;
    }
    const QVector<CClientRecord>& clients = table->GetShownClients();
    const auto local
        = std::count_if(clients.begin(), clients.end(), [](const CClientRecord& c) { return c.IsLocal(); });
    QString text
        = QStringLiteral("Зарегистрировано клиентов: %1   В том числе локальных: %2").arg(clients.size()).arg(local);
    if (!table->GetFilter().isEmpty())
        text += QStringLiteral("   Найдено: %1 из %2").arg(table->ShownRowCount()).arg(clients.size());
    m_ui->m_clientsCountLabel->setText(text);
    m_saveClientsAction->setEnabled(true);
}

void MainWindow::OnFindTriggered()
{
    m_findLine->show();
    m_findLine->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old text lets a new search replace it by typing, also when the line is already
    // open.
    m_findLine->selectAll();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_findLine && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Closed, it hides nothing any more.
        m_findLine->clear();
        m_findLine->hide();
        m_ui->m_clientsTable->setFocus(Qt::OtherFocusReason);
        // Consumes the key press, so Escape does not go on to the line edit; other keys and events
        // take the normal way below.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::OnSaveClientListTriggered()
{
    // The client table's own request arrives here without passing through the action, so the
    // action being disabled is not enough to stop it.
    if (!m_ui->m_clientsTable->IsShowingList())
        return;
    CAgentVisibleInfo agent;
    QString name = QStringLiteral("Клиенты");
    if (m_ui->m_agentsTable->GetSelectedAgent(&agent))
        name += QLatin1Char(' ') + agent.GetVisibleName();
    // A Manager's name may hold characters a file name cannot.
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
    // A Manager shown as "srv:1/a" gives the suggested name "Клиенты srv_1_a.csv".
    name.replace(forbidden, QStringLiteral("_"));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить список клиентов"),
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(name + QStringLiteral(".csv")),
        QStringLiteral("Файлы CSV (*.csv)"));
    // An empty path means the user cancelled the dialog.
    if (!path.isEmpty())
        SaveClientList(path);
}

bool MainWindow::SaveClientList(const QString& path)
{
    const ClientsTable* table = m_ui->m_clientsTable;
    const QByteArray content = ClientListCsv(table->VisibleHeaders(), table->VisibleRows());
    // Written beside the target and put in its place only when whole: a failed write
    // leaves the file that was there.
    QSaveFile file(path);
    // The steps run in order and stop at the first failure; a write of fewer bytes than the
    // content counts as one. Without a successful commit() the target is not replaced.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    QMessageBox::critical(this, QCoreApplication::applicationName(),
        QStringLiteral("Не удалось сохранить список клиентов в файл %1.\n%2")
            .arg(QDir::toNativeSeparators(path), file.errorString()));
    return false;
}

void MainWindow::OnStayOnTopActionTriggered(bool enabled)
{
    // A window that is minimised, as it is in the tray, is left hidden and takes the new flag when
    // it is next shown.
    setWindowFlag(Qt::WindowStaysOnTopHint, enabled);
    // Changing a window flag hides the window.
    if (!isMinimized())
        show();
}

void MainWindow::Raise()
{
    RaiseWindow(this);
}

void MainWindow::OnSettingsActionTriggered()
{
    emit ShowSettingsDialog(false);
}

void MainWindow::OnShowBoundAgentsTriggered()
{
    emit ShowSettingsDialog(true);
}

void MainWindow::OnUsageActionTriggered()
{
    emit ShowUsageWindow();
}

void MainWindow::OnAboutActionTriggered()
{
    AboutWindow about(this);
    about.exec();
}

void MainWindow::OnHelpActionTriggered()
{
    ShowHelp(this, QStringLiteral("kormonitor.htm"));
}

void MainWindow::OnBoundAgent()
{
    m_ui->m_agentsTable->OnMakeBoundSelectedAgent();
}

void MainWindow::OnUnboundAgent()
{
    m_ui->m_agentsTable->OnMakeUnboundSelectedAgent();
}

void MainWindow::OnAddAgent()
{
    m_ui->m_agentsTable->OnAddBoundAgent();
}

// Runs when the table's selection changes, and also when nothing is selected any more. The old
// Manager's clients are cleared before the signal goes out, so a receiver that calls ShowClients
// at once does not have its list wiped.
void MainWindow::OnSelectedAgentChanged()
{
    CAgentVisibleInfo agent;
    const bool selected = m_ui->m_agentsTable->GetSelectedAgent(&agent);
    // At most one of the two actions is enabled: attach for an unbound Manager, detach for a bound
    // one, and neither without a selection.
    m_ui->m_attachAction->setEnabled(selected && !agent.IsBound());
    m_ui->m_detachAction->setEnabled(selected && agent.IsBound());
    m_ui->m_clientsTable->Clear();
    UpdateCountLine();
    emit SelectedAgentChanged();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Hidden once the state change is complete: whoever minimised the window may still
    // be showing it (QWidget::showMinimized does so right after the change).
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        QTimer::singleShot(0, this, [this] {
            // Checked again because the window may have been restored or hidden between the event
            // and this call.
            if (isMinimized() && isVisible()) {
                // Shown again, the window manager would place it anew: keep where it was.
                m_trayPosition = geometry().topLeft();
                hide();
            }
        });
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    // The position is set only on the way into the tray, so the first show and other ordinary
    // shows leave the placement alone.
    if (m_trayPosition && windowHandle() != nullptr) {
        // Back from the tray, in its former place: a position set explicitly is kept by the
        // window manager, which otherwise places a window mapped again as if it were new.
        // Should it place it anyway, the first move it makes is undone (moveEvent).
        windowHandle()->setPosition(*m_trayPosition);
        m_restorePosition = m_trayPosition;
        // After two seconds the window manager is taken to have finished; from then on a move is
        // the user's and must stand.
        QTimer::singleShot(2000, this, [this] { m_restorePosition.reset(); });
    }
    // Used up by this show, so that a later one does not jump back to an old place.
    m_trayPosition.reset();
    QMainWindow::showEvent(event);
}

// Judges just the first move after a return from the tray. If the stored place is (200, 150) and
// the window lands at (0, 0), it is put back; the moves after that are left alone.
void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_restorePosition) {
        const QPoint position = *m_restorePosition;
        // Cleared before setPosition, which can cause another move event; otherwise the window and
        // the window manager could go on correcting each other.
        m_restorePosition.reset();
        if (geometry().topLeft() != position && windowHandle() != nullptr)
            windowHandle()->setPosition(position);
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The layout is written here and nowhere else, while the window still has its final size and
    // state.
    SaveLayout();
    QMainWindow::closeEvent(event);
}

// With nothing stored, as on a first run, the values are empty and the form's own layout stays.
// The group and keys must match those in SaveLayout.
void MainWindow::RestoreLayout()
{
    const std::unique_ptr<QSettings> settings = OpenWindowLayoutSettings();
    settings->beginGroup(kGroup);
    const QByteArray geometry = settings->value(kGeometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QByteArray state = settings->value(kStateKey).toByteArray();
    if (!state.isEmpty())
        restoreState(state);
}

void MainWindow::SaveLayout() const
{
    // The settings object is destroyed at the end of the method, and QSettings writes out its
    // pending changes then.
    const std::unique_ptr<QSettings> settings = OpenWindowLayoutSettings();
    settings->beginGroup(kGroup);
    settings->setValue(kGeometryKey, saveGeometry());
    settings->setValue(kStateKey, saveState());
}
