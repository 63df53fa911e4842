/*
 * Lets the user edit a record of settings and ask for service operations, but neither saves the
 * settings nor runs an operation itself. The controls' handlers write to m_edited, and
 * UpdateApply() then compares it with m_saved. Apply, OK and the service buttons emit signals;
 * results come back in through SetSettings() and SetState(). Handlers shared by several controls
 * tell them apart with sender(), so they work only as slots called by a signal.
 */
#include "KorControl/ui/KorContorlDlg.h"

#include "generated/KorVersion.h"
#include "common/OpenHelpTopic.h"
#include "ui_KorContorlDlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QShortcut>

namespace {

const QString kGeometryKey = QStringLiteral("geometry");

// The switch has no default label, so a compiler can warn about a state added later; until it gets
// a text, such a state reads as undefined.
QString StateText(ServiceState state)
{
    switch (state) {
    case ServiceState::Starting:
        return QStringLiteral("Запускается");
    case ServiceState::Stopping:
        return QStringLiteral("Останавливается");
    case ServiceState::Running:
        return QStringLiteral("Запущен");
    case ServiceState::Stopped:
        return QStringLiteral("Остановлен");
    case ServiceState::Undefined:
        break;
    }
    return QStringLiteral("Не определено");
}

} // namespace

KorContorlDlg::KorContorlDlg(const ManagerSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::KorControlDlg>())
    , m_edited(settings)
    , m_saved(settings)
{
    m_ui->setupUi(this);
    // Room for the settings-different text on two lines, so that showing it moves nothing.
    m_ui->m_settingsDifferentLabel->setMinimumHeight(2 * m_ui->m_settingsDifferentLabel->fontMetrics().lineSpacing());
    // Never smaller than the controls need with the system's font.
    setMinimumSize(minimumSize().expandedTo(minimumSizeHint()));
    m_ui->m_managerLabel->setText(m_ui->m_managerLabel->text() + QLatin1Char(' ') + QStringLiteral(KOR_VERSION_TEXT));
    m_ui->m_okButton->setFocus();
    // On the first run the stored value is empty; restoreGeometry() then changes nothing and the
    // dialog keeps its designed size.
    restoreGeometry(QSettings().value(kGeometryKey).toByteArray());
    ShowSettings();
    UpdateApply();

    // Connected only now, so that filling the controls above triggers nothing.
    connect(m_ui->m_okButton, &QPushButton::pressed, this, &KorContorlDlg::OnOkPressed);
    connect(m_ui->m_cancelButton, &QPushButton::pressed, this, &KorContorlDlg::reject);
    connect(m_ui->m_applyButton, &QPushButton::pressed, this, &KorContorlDlg::ApplyPressed);
    connect(m_ui->m_defaultsButton, &QPushButton::pressed, this, &KorContorlDlg::OnDefaultsPressed);
    for (QPushButton* button : {m_ui->m_startButton, m_ui->m_stopButton, m_ui->m_restartButton})
        connect(button, &QPushButton::pressed, this, &KorContorlDlg::OnControlManagerPressed);
    connect(m_ui->m_helpButton, &QPushButton::pressed, this, &KorContorlDlg::OnHelpPressed);
    connect(
        new QShortcut(QKeySequence::HelpContents, this), &QShortcut::activated, this, &KorContorlDlg::OnHelpPressed);
    // clicked comes only from the user, not from setChecked(), so ShowSettings() does not set off
    // these handlers. The spin boxes' valueChanged below does fire on setValue().
    for (QGroupBox* group : {m_ui->m_serveGroupBox, m_ui->m_monitoringGroupBox})
        connect(group, &QGroupBox::clicked, this, &KorContorlDlg::OnGroupBoxClicked);
    for (QSpinBox* spin : {m_ui->m_serveBroadcatPort, m_ui->m_servePort, m_ui->m_monitoringBroadcastPort})
        connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this, &KorContorlDlg::OnPortChanged);
    connect(m_ui->m_useWindowsIdCheckBox, &QCheckBox::clicked, this, &KorContorlDlg::OnUseWindowsIdClicked);
}

// Defined here because unique_ptr needs the complete Ui::KorControlDlg to delete it, and the
// header only declares that class.
KorContorlDlg::~KorContorlDlg() = default;

const ManagerSettings& KorContorlDlg::EditedSettings() const
{
    return m_edited;
}

// m_edited is left alone, so edits the user made while the settings were being saved stay pending
// and keep Apply enabled.
void KorContorlDlg::SetSettings(const ManagerSettings& settings)
{
    m_saved = settings;
    UpdateApply();
}

// Also the way the service buttons come back after OnControlManagerPressed() has disabled them, so
// it has to be called after each operation, even a failed one.
void KorContorlDlg::SetState(ServiceState state, bool busy)
{
    UpdateApply();
    m_ui->m_statusLabel->setText(StateText(state));

    QPushButton* const start = m_ui->m_startButton;
    QPushButton* const stop = m_ui->m_stopButton;
    QPushButton* const restart = m_ui->m_restartButton;
    if (state == ServiceState::Undefined) {
        // The state is not known: every operation is offered, but none while one runs (the
        // service layer would refuse it).
        start->setEnabled(!busy);
        stop->setEnabled(!busy);
        restart->setEnabled(!busy);
        return;
    }
    // Starting with busy false gives Start off, Stop and Restart on. Stopping gives all three off,
    // as does any known state while busy.
    const bool startable = !busy && state == ServiceState::Stopped;
    const bool stoppable = !busy && (state == ServiceState::Starting || state == ServiceState::Running);
    start->setEnabled(startable);
    stop->setEnabled(stoppable);
    restart->setEnabled(stoppable);
    // Moves the keyboard focus to the operation that now makes sense; when neither is possible,
    // the focus is not set here.
    if (startable)
        start->setFocus();
    else if (stoppable)
        stop->setFocus();
}

void KorContorlDlg::ShowRunningSettingsEqual(bool equal)
{
    // The text is emptied rather than the label hidden: a hidden widget gives up its place in the
    // layout, and the controls would move.
    m_ui->m_settingsDifferentLabel->setText(
        equal ? QString() : QStringLiteral("Текущие настройки Менеджера не соответствуют сохранённым."));
}

void KorContorlDlg::reject()
{
    if (!Equal(m_edited, m_saved)) {
        const auto answer = QMessageBox::question(this, QApplication::applicationName(),
            QStringLiteral("Изменения в настройках не были применены. Вы действительно хотите выйти?"),
            QMessageBox::Yes | QMessageBox::No);
        // Anything but Yes keeps the window open with the edits intact, and the geometry is not
        // saved yet.
        if (answer != QMessageBox::Yes)
            return;
    }
    SaveGeometry();
    QDialog::reject();
}

// Asks nothing about pending edits, unlike reject(), so the caller must have dealt with them
// before.
void KorContorlDlg::accept()
{
    SaveGeometry();
    QDialog::accept();
}

void KorContorlDlg::OnOkPressed()
{
    // The application applies the settings and closes the window only when that succeeded.
    emit OkPressed();
}

void KorContorlDlg::OnDefaultsPressed()
{
    // Only the edited record is reset. m_saved stays, so the defaults take effect only once they
    // are applied, and Cancel still asks about them.
    m_edited = ManagerSettings();
    ShowSettings();
    UpdateApply();
}

void KorContorlDlg::OnControlManagerPressed()
{
    const QObject* const button = sender();
    // Disabled before the signal is emitted: a directly connected receiver may call SetState()
    // during the emit, and disabling afterwards would undo what it set. It also keeps a second
    // press from asking for another operation.
    m_ui->m_startButton->setEnabled(false);
    m_ui->m_stopButton->setEnabled(false);
    m_ui->m_restartButton->setEnabled(false);
    if (button == m_ui->m_startButton)
        emit StartManagerPressed();
    else if (button == m_ui->m_stopButton)
        emit StopManagerPressed();
    else if (button == m_ui->m_restartButton)
        emit RestartManagerPressed();
}

void KorContorlDlg::OnHelpPressed()
{
    if (!OpenHelpTopic(QStringLiteral("korcontrol.htm")))
        QMessageBox::warning(this, QApplication::applicationName(), QStringLiteral("Не удалось запустить справку."));
}

void KorContorlDlg::OnGroupBoxClicked(bool checked)
{
    if (sender() == m_ui->m_serveGroupBox)
        m_edited.serviceEnabled = checked;
    else if (sender() == m_ui->m_monitoringGroupBox)
        m_edited.monitoringEnabled = checked;
    UpdateApply();
}

void KorContorlDlg::OnPortChanged(int port)
{
    // Zero is not taken over: going from 5000 to 0 leaves 5000 in the record, and Apply does not
    // change.
    if (port == 0)
        return;
    // The cast keeps only the low 16 bits, so the spin boxes' ranges must not go beyond 65535.
    const auto value = static_cast<quint16>(port);
    if (sender() == m_ui->m_serveBroadcatPort)
        m_edited.broadcastPort = value;
    else if (sender() == m_ui->m_servePort)
        m_edited.tcpPort = value;
    else if (sender() == m_ui->m_monitoringBroadcastPort)
        m_edited.searchPort = value;
    UpdateApply();
}

void KorContorlDlg::OnUseWindowsIdClicked(bool checked)
{
    m_edited.windowsIdentification = checked;
    UpdateApply();
}

// Each setValue() that changes a number runs OnPortChanged(), which updates Apply from a
// half-filled state. Callers therefore run UpdateApply() once more afterwards.
void KorContorlDlg::ShowSettings()
{
    // Once connected, setting a spin box reports its value back as an edit; working from a
    // copy keeps the record exactly as it was meant to be shown.
    const ManagerSettings shown = m_edited;
    m_ui->m_serveGroupBox->setChecked(shown.serviceEnabled);
    m_ui->m_serveBroadcatPort->setValue(shown.broadcastPort);
    m_ui->m_servePort->setValue(shown.tcpPort);
    m_ui->m_useWindowsIdCheckBox->setChecked(shown.windowsIdentification);
    m_ui->m_monitoringGroupBox->setChecked(shown.monitoringEnabled);
    m_ui->m_monitoringBroadcastPort->setValue(shown.searchPort);
    // A spin box clamps a value outside its range and reports the clamped one; this puts the
    // intended value back into the record.
    m_edited = shown;
}

// Has to run after every change to either record, since nothing else sets the Apply button.
void KorContorlDlg::UpdateApply()
{
    m_ui->m_applyButton->setEnabled(Differs(m_edited, m_saved));
}

void KorContorlDlg::SaveGeometry()
{
    // A QSettings made without arguments finds its place by the organization and application
    // names, which main() sets before the dialog exists.
    QSettings().setValue(kGeometryKey, saveGeometry());
}
