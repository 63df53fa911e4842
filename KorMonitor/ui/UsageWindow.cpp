#include "KorMonitor/ui/UsageWindow.h"

#include "common/ManagerIdentityBytes.h"
#include "common/OpenHelpTopic.h"
#include "KorMonitor/ui/UsageChart.h"
#include "KorMonitor/ui/UsageRowsModel.h"
#include "KorMonitor/ui/WindowLayoutSettings.h"
#include "KorMonitor/history/ReportCsv.h"
#include "ui_UsageWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>


namespace {

const QString kHelpTopic = QStringLiteral("kormonitor-history.htm");
const QString kLayoutGroup = QStringLiteral("UsageWindow");
const QString kGeometryKey = QStringLiteral("geometry");
const QString kSplitterKey = QStringLiteral("splitter");

bool IsAll(const ManagerRef& manager)
{
    return manager.identity.isEmpty() && manager.address.isEmpty();
}

QString Address(const QString& address, quint16 port)
{
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

} // namespace

UsageWindow::UsageWindow(const QString& historyPath, QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::UsageWindow>())
    , m_rowsModel(new UsageRowsModel(this))
{
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    m_ui->m_splitter->setStretchFactor(0, 3);
    m_ui->m_splitter->setStretchFactor(1, 2);
    m_ui->m_periodCombo->setCurrentIndex(1); // 30 days by day
    m_ui->m_rowsTable->setModel(m_rowsModel);
    m_ui->m_rowsTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView* header = m_ui->m_rowsTable->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    const int widths[] = {200, 170, 110, 110, 150, 115};
    for (int column = 0; column < 6; ++column)
        header->resizeSection(column, widths[column]);
    m_ui->m_pathLabel->setText(QStringLiteral("Файл истории: %1").arg(QDir::toNativeSeparators(historyPath)));
    m_ui->m_pathLabel->setToolTip(QDir::toNativeSeparators(historyPath));

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshDelayMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &UsageWindow::Refresh);

    connect(m_ui->m_managerCombo, QOverload<int>::of(&QComboBox::activated), this, &UsageWindow::OnChoiceChanged);
    connect(
        m_ui->m_periodCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &UsageWindow::OnChoiceChanged);
    connect(m_ui->m_keptSpin, &QSpinBox::editingFinished, this, &UsageWindow::OnKeptDaysEdited);
    connect(m_ui->m_saveButton, &QPushButton::clicked, this, &UsageWindow::OnSaveClicked);
    connect(m_ui->m_closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_ui->m_helpButton, &QPushButton::clicked, this, &UsageWindow::OnHelpRequested);
    ShowHistoryState(0, QString());
    RestoreLayout();
}

UsageWindow::~UsageWindow()
{
    if (isVisible())
        SaveLayout(); // KorMonitor ends with the window open
}

void UsageWindow::hideEvent(QHideEvent* event)
{
    // Closed by its button, Esc or the title bar: each hides the window.
    SaveLayout();
    QDialog::hideEvent(event);
}

void UsageWindow::RestoreLayout()
{
    const std::unique_ptr<QSettings> settings = OpenWindowLayoutSettings();
    settings->beginGroup(kLayoutGroup);
    const QByteArray geometry = settings->value(kGeometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QByteArray splitter = settings->value(kSplitterKey).toByteArray();
    if (!splitter.isEmpty())
        m_ui->m_splitter->restoreState(splitter);
}

void UsageWindow::SaveLayout() const
{
    const std::unique_ptr<QSettings> settings = OpenWindowLayoutSettings();
    settings->beginGroup(kLayoutGroup);
    settings->setValue(kGeometryKey, saveGeometry());
    settings->setValue(kSplitterKey, m_ui->m_splitter->saveState());
}

void UsageWindow::ShowFor(
    const QVector<CAgentVisibleInfo>& agents, const ManagerIdentity& identity, const QString& host, quint16 port)
{
    // The listed Managers' names, by identity and, for those without one, by host and port.
    m_agentNames.clear();
    for (const CAgentVisibleInfo& agent : agents) {
        const QByteArray bytes = KnownIdentityBytes(agent.GetIdentity());
        m_agentNames.insert(bytes.isEmpty() ? Address(agent.GetHostName(), agent.GetPort()).toLower()
                                            : QString::fromLatin1(bytes.toHex()),
            agent.GetVisibleName());
    }
    const QByteArray bytes = KnownIdentityBytes(identity);
    // A Manager is known by its identity; by host and port only while it has none.
    m_wanted = bytes.isEmpty() ? ManagerRef {bytes, host, host.isEmpty() ? quint16(0) : port}
                               : ManagerRef {bytes, QString(), 0};
    FillManagers(m_managers);
    show();
    raise();
    activateWindow();
    Refresh();
}

QDateTime UsageWindow::Now() const
{
    // m_clock, when set, replaces the system time for everything that depends on the current
    // moment.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

ManagerRef UsageWindow::CurrentChoice() const
{
    const QStringList data = m_ui->m_managerCombo->currentData().toStringList();
    if (data.size() != 3)
        return ManagerRef {};
    return ManagerRef {QByteArray::fromHex(data[0].toLatin1()), data[1], quint16(data[2].toUInt())};
}

ReportQuery::Period UsageWindow::CurrentUnit() const
{
    // The cases are positions in the form's period list, so reordering its entries means changing
    // them here too.
    switch (m_ui->m_periodCombo->currentIndex()) {
    case 0:
        return ReportQuery::Hour;
    case 2:
        return ReportQuery::Month;
    default:
        return ReportQuery::Day;
    }
}

QString UsageWindow::ManagerName(const ManagerRef& manager) const
{
    const QString address = Address(manager.address, manager.port);
    const QString name = manager.identity.isEmpty() ? m_agentNames.value(address.toLower())
                                                    : m_agentNames.value(QString::fromLatin1(manager.identity.toHex()));
    if (name.isEmpty() || name == manager.address)
        return address;
    return QStringLiteral("%1 (%2)").arg(name, address);
}

void UsageWindow::FillManagers(const QVector<HistoryManager>& managers)
{
    QComboBox* combo = m_ui->m_managerCombo;
    const ManagerRef current = m_wanted ? *m_wanted : CurrentChoice();
    struct Entry {
        QString text;
        QStringList data;
    };
    QVector<Entry> entries {{QStringLiteral("Все Менеджеры"), {QString(), QString(), QStringLiteral("0")}}};
    auto add = [&](const ManagerRef& manager) {
        const bool known = !manager.identity.isEmpty();
        const QStringList data {QString::fromLatin1(manager.identity.toHex()), known ? QString() : manager.address,
            QString::number(known ? 0 : manager.port)};
        for (const Entry& entry : entries) {
            if (entry.data == data)
                return;
        }
        entries.append(Entry {ManagerName(manager), data});
    };
    for (const HistoryManager& manager : managers)
        add(manager.manager);
    // The Manager asked for may have no samples yet: it is offered all the same.
    if (!IsAll(current))
        add(current);

    QSignalBlocker blocker(combo);
    combo->clear();
    int chosen = 0;
    const QStringList currentData {
        QString::fromLatin1(current.identity.toHex()), current.address, QString::number(current.port)};
    for (int i = 0; i < entries.size(); ++i) {
        combo->addItem(entries[i].text, entries[i].data);
        if (entries[i].data == currentData)
            chosen = i;
    }
    combo->setCurrentIndex(chosen);
    m_wanted.reset();
}

void UsageWindow::Refresh()
{
    if (m_reportAsked) {
        m_refreshAgain = true; // one query at a time; the newest choice goes next
        return;
    }
    ReportQuery query = UsageChartData::SpanQuery(CurrentUnit(), Now());
    query.manager = CurrentChoice();
    m_refreshAgain = false;
    m_requestClock.start();
    m_reportAsked = true;
    emit ReportRequested(query);
}

void UsageWindow::OnChoiceChanged()
{
    Refresh();
}

void UsageWindow::ShowReport(const QVector<ReportRow>& rows, const QVector<HistoryManager>& managers)
{
    if (!m_reportAsked)
        return;
    m_reportAsked = false;
    // A report that takes long (every Manager of a large network) is asked again less often,
    // so that an open window keeps the history's thread mostly idle.
    m_refreshTimer.setInterval(std::max<qint64>(kRefreshDelayMs, 4 * m_requestClock.elapsed()));
    if (m_refreshAgain) {
        Refresh(); // the choice changed meanwhile: this answer is for the old one
        return;
    }
    m_managers = managers;
    FillManagers(managers);
    const QDateTime now = Now();
    const ReportQuery::Period unit = CurrentUnit();
    m_rows = UsageChartData::RowsInSpan(rows, unit, now);
    m_ui->m_chart->SetData(UsageChartData::FromRows(m_rows, unit, now));
    FillTable();
    emit ReportShown();
}

void UsageWindow::FillTable()
{
    m_rowsModel->SetRows(m_rows, CurrentUnit(), [this](const ManagerRef& manager) { return ManagerName(manager); });
    m_ui->m_saveButton->setEnabled(!m_rows.isEmpty());
}

void UsageWindow::OnSamplesWritten()
{
    // A running timer is left alone: restarting it at each write could put the refresh off for as
    // long as samples keep coming. A hidden window skips this, as ShowFor queries anew.
    if (isVisible() && !m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void UsageWindow::ShowHistoryState(int keptDays, const QString& error)
{
    m_keptDays = keptDays;
    m_ui->m_statusLabel->setText(error);
    m_ui->m_statusLabel->setVisible(!error.isEmpty());
    if (keptDays > 0 && !m_ui->m_keptSpin->hasFocus()) {
        QSignalBlocker blocker(m_ui->m_keptSpin);
        m_ui->m_keptSpin->setValue(keptDays);
    }
}

void UsageWindow::OnKeptDaysEdited()
{
    const int days = m_ui->m_keptSpin->value();
    const int kept = m_keptDays;
    if (days == kept || m_askingKeptDays)
        return;
    // A shorter period removes samples at once, for good: asked first, so that a slip of the
    // keyboard costs no history.
    if (kept > 0 && days < kept) {
        m_askingKeptDays = true;
        QMessageBox question(QMessageBox::Question, QCoreApplication::applicationName(),
            QStringLiteral("Сократить срок хранения истории до %1 дн.?\nБолее старые замеры будут удалены без "
                           "возможности восстановления.")
                .arg(days),
            QMessageBox::Yes | QMessageBox::No, this);
        question.setButtonText(QMessageBox::Yes, QStringLiteral("Да"));
        question.setButtonText(QMessageBox::No, QStringLiteral("Нет"));
        question.setDefaultButton(QMessageBox::No);
        const bool shorten = question.exec() == QMessageBox::Yes;
        m_askingKeptDays = false;
        if (!shorten) {
            QSignalBlocker blocker(m_ui->m_keptSpin);
            m_ui->m_keptSpin->setValue(kept);
            return;
        }
    }
    emit KeptDaysRequested(days);
}

bool UsageWindow::SaveCsv(const QString& path, QString* error) const
{
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure at
    // any step leaves an existing file as it was. The error text is set only on failure, and the
    // pointer must not be null.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(ReportCsv::Render(m_rows)) < 0 || !file.commit()) {
        *error = QStringLiteral("Не удалось записать файл «%1»: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

void UsageWindow::OnSaveClicked()
{
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("использование-лицензий.csv"));
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранение отчёта"), suggested, QStringLiteral("Файлы CSV (*.csv);;Все файлы (*)"));
    // The path is empty when the user cancels the file dialog.
    if (path.isEmpty())
        return;
    QString error;
    if (!SaveCsv(path, &error))
        QMessageBox::critical(this, QCoreApplication::applicationName(), error);
}

void UsageWindow::OnHelpRequested()
{
    if (!OpenHelpTopic(kHelpTopic))
        QMessageBox::warning(
            this, QCoreApplication::applicationName(), QStringLiteral("Не удалось запустить справку."));
}

void UsageWindow::keyPressEvent(QKeyEvent* event)
{
    // Only plain F1 opens the help; other keys go on to QDialog, which handles Escape and Enter.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        OnHelpRequested();
        return;
    }
    QDialog::keyPressEvent(event);
}
