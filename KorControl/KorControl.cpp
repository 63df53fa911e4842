#include "KorControl/KorControl.h"

#include "KorControl/ExecutableVersion.h"
#include "KorControl/ui/KorContorlDlg.h"
#include "generated/KorVersion.h"
#include "common/ManagerConfigStore.h"
#include "KorControl/ServiceControlManager.h"
#include "KorControl/ServiceErrors.h"
#include "common/SharedValueBlock.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtConcurrent>

namespace {

// How long a Manager notified as running may be without its published settings before that
// counts as another version.
constexpr int kRunningSettingsGraceMs = 1000;

const QString kVersionMismatch = QStringLiteral(
    "Версия Менеджера защиты Korvan не совпадает с версией Утилиты управления.\nУправление невозможно.");

} // namespace

KorControl::KorControl(ManagerConfigStore& store, std::unique_ptr<ServiceControlManager> service, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_service(std::move(service))
{
}

KorControl::~KorControl()
{
    // The start-up's thread uses the service: it ends first.
    m_startup.waitForFinished();
}

void KorControl::Initialize()
{
    m_saved = m_store.Load();

    m_dialog = std::make_unique<KorContorlDlg>(m_saved);
    connect(m_dialog.get(), &KorContorlDlg::StartManagerPressed, this, &KorControl::OnStartManager);
    connect(m_dialog.get(), &KorContorlDlg::StopManagerPressed, this, &KorControl::OnStopManager);
    connect(m_dialog.get(), &KorContorlDlg::RestartManagerPressed, this, &KorControl::OnRestartManager);
    connect(m_dialog.get(), &KorContorlDlg::ApplyPressed, this, &KorControl::OnApplyPressed);
    connect(m_dialog.get(), &KorContorlDlg::OkPressed, this, &KorControl::OnOkPressed);
    connect(m_service.get(), &ServiceControlManager::Error, this, &KorControl::OnError);
    connect(m_service.get(), &ServiceControlManager::StateUpdated, this, &KorControl::OnStateUpdated);
    connect(m_service.get(), &ServiceControlManager::Disconnected, this, &KorControl::OnDisconnected);
    connect(m_service.get(), &ServiceControlManager::OperationFinished, this, &KorControl::OnOperationFinished);
    connect(&m_startup, &QFutureWatcher<Startup>::finished, this, &KorControl::OnStartupDone);

    // The window shows at once: the service manager may take seconds to answer. Until the
    // service is open, its state is not known and nothing can be done to it.
    m_dialog->SetState(ServiceState::Undefined, true);
    m_dialog->show();
    m_startup.setFuture(QtConcurrent::run([this] { return OpenService(); }));
}

KorControl::Startup KorControl::OpenService()
{
    Startup startup;
    // Reads the first state too, here rather than on the GUI thread.
    startup.error = m_service->Connect();
    if (startup.error != 0)
        return startup;
    startup.command = m_service->GetServiceExecutablePath();
    startup.version = ReadProductVersion(ServiceExecutableFile(startup.command));
    return startup;
}

void KorControl::OnStartupDone()
{
    m_started = StartupUsable(m_startup.result());
    if (!m_started) {
        m_dialog->hide();
        emit Ready(false);
        return;
    }
    // The latest state read, by the start-up or by a notification that came meanwhile.
    m_dialog->SetState(m_service->State(), m_service->IsOperationRunning());
    emit Ready(true);
}

bool KorControl::StartupUsable(const Startup& startup)
{
    if (startup.error != 0) {
        OnError(startup.error);
        return false;
    }
    if (!startup.version.found) {
        Warn(QStringLiteral("Менеджер защиты Korvan не найден."));
        return false;
    }
    if (startup.version.error != 0) {
        OnError(startup.version.error);
        return false;
    }
    if (startup.version.text != QStringLiteral(KOR_VERSION_TEXT)) {
        Warn(kVersionMismatch);
        return false;
    }
    return CompareRunningSettings();
}

bool KorControl::Apply()
{
    if (m_service->IsOperationRunning()) {
        Warn(QStringLiteral("Для применения настроек дождитесь завершения операции."));
        return false;
    }
    const ManagerSettings edited = m_dialog->EditedSettings();
    bool restart = false;
    // Before the start-up has ended the state is not shown, and no restart can begin.
    if (m_started && m_service->State() == ServiceState::Running && Differs(m_saved, edited)) {
        QMessageBox question(QMessageBox::Question, QApplication::applicationName(),
            QStringLiteral(
                "Настройки вступят в силу после перезапуска Менеджера защиты Korvan.\nПерезапустить сейчас?"),
            QMessageBox::Yes | QMessageBox::No, m_dialog.get());
        question.setButtonText(QMessageBox::Yes, QStringLiteral("Да"));
        question.setButtonText(QMessageBox::No, QStringLiteral("Нет"));
        restart = question.exec() == QMessageBox::Yes;
    }

    // What is saved changes only with a successful write: after a failure the registry still
    // holds the old settings, and a second Apply must see the difference (and offer the restart).
    const quint32 error = m_store.Save(edited);
    if (error != 0) {
        OnError(error);
        return false;
    }
    m_saved = edited;
    m_dialog->SetSettings(m_saved);
    if (restart)
        BeginOperation(&ServiceControlManager::Restart);
    // Before the start-up has ended, its own comparison follows.
    if (m_started)
        CompareRunningSettings();
    return true;
}

bool KorControl::CompareRunningSettings()
{
    if (m_service->State() != ServiceState::Running) {
        m_dialog->ShowRunningSettingsEqual(true);
        return true;
    }
    const std::optional<ManagerSettings> running = ReadRunningSettings();
    if (!running) {
        // A Manager that runs without publishing its settings is of another version; one that
        // stopped meanwhile simply has none, and one that an operation is stopping or starting
        // may be between the two (the operation's updates compare again).
        if (m_service->State() == ServiceState::Running && !m_service->IsOperationRunning()) {
            Warn(kVersionMismatch);
            return false;
        }
        return true;
    }
    m_dialog->ShowRunningSettingsEqual(Equal(*running, m_saved));
    return true;
}

KorContorlDlg* KorControl::Dialog() const
{
    return m_dialog.get();
}

void KorControl::OnError(uint error)
{
    const ServiceErrorMessage message = Describe(error);
    if (message.kind == ServiceMessageKind::Warning)
        QMessageBox::warning(nullptr, QApplication::applicationName(), message.text);
    else if (message.kind == ServiceMessageKind::Critical)
        QMessageBox::critical(nullptr, QApplication::applicationName(), message.text);
}

void KorControl::OnStateUpdated()
{
    // Before the start-up has ended the Manager's version is not checked; its end shows the
    // state as last read, this one included.
    if (!m_started)
        return;
    if (m_service->State() == ServiceState::Running && !ReadRunningSettings()) {
        // The state was read a moment before this update reached the window: a stop that began
        // since then takes the Manager's settings away before the next update says so. Only a
        // Manager that still runs without them a moment later is of another version.
        QTimer::singleShot(kRunningSettingsGraceMs, this, [this] { CompareRunningSettings(); });
    } else {
        CompareRunningSettings();
    }
    m_dialog->SetState(m_service->State(), m_service->IsOperationRunning());
}

void KorControl::OnDisconnected()
{
    Warn(QStringLiteral("Потеряна связь с Менеджером защиты Korvan."));
}

void KorControl::OnOperationFinished(uint result)
{
    SetQuitOnLastWindowClosed(true);
    if (result != 0)
        OnError(result);
    m_dialog->SetState(m_service->State(), m_service->IsOperationRunning());
    // Closed while the operation ran: the program only waited for it.
    if (!m_dialog->isVisible())
        QApplication::quit();
}

void KorControl::OnStartManager()
{
    BeginOperation(&ServiceControlManager::Start);
}

void KorControl::OnRestartManager()
{
    BeginOperation(&ServiceControlManager::Restart);
}

void KorControl::OnStopManager()
{
    BeginOperation(&ServiceControlManager::Stop);
}

void KorControl::OnOkPressed()
{
    // While an operation runs nothing can be written; settings that need no writing close the
    // window all the same, and the program waits for the operation before it ends.
    if (m_service->IsOperationRunning() && !Differs(m_saved, m_dialog->EditedSettings())) {
        m_dialog->accept();
        return;
    }
    // The window closes only once the settings are written: a failed write keeps it open with
    // its message, and the edits are not lost.
    if (Apply())
        m_dialog->accept();
}

void KorControl::OnApplyPressed()
{
    Apply();
}

void KorControl::BeginOperation(bool (ServiceControlManager::*operation)())
{
    // Refused until the service is open, and while another one runs (that one's end shows the
    // state again).
    if (!m_started || !(m_service.get()->*operation)())
        return;
    // The program outlives its window until the operation has finished (its result is queued,
    // so it cannot come before this).
    SetQuitOnLastWindowClosed(false);
    m_dialog->SetState(m_service->State(), true);
}

void KorControl::Warn(const QString& text)
{
    QMessageBox::warning(nullptr, QApplication::applicationName(), text);
}

void KorControl::SetQuitOnLastWindowClosed(bool quit)
{
    QApplication::setQuitOnLastWindowClosed(quit);
}
