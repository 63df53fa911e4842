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

KorControl::~KorControl() = default;

bool KorControl::Initialize()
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

    const quint32 error = m_service->Connect();
    if (error != 0) {
        OnError(error);
        return false;
    }

    const ProductVersionRead version = ReadProductVersion(ServiceExecutableFile(m_service->GetServiceExecutablePath()));
    if (!version.found) {
        Warn(QStringLiteral("Менеджер защиты Korvan не найден."));
        return false;
    }
    if (version.error != 0) {
        OnError(version.error);
        return false;
    }
    if (version.text != QStringLiteral(KOR_VERSION_TEXT)) {
        Warn(kVersionMismatch);
        return false;
    }

    if (!CompareRunningSettings())
        return false;
    m_dialog->SetState(m_service->State(), false);
    m_dialog->show();
    return true;
}

bool KorControl::Apply()
{
    if (m_service->IsOperationRunning()) {
        Warn(QStringLiteral("Для применения настроек дождитесь завершения операции."));
        return false;
    }
    const ManagerSettings edited = m_dialog->EditedSettings();
    bool restart = false;
    if (m_service->State() == ServiceState::Running && Differs(m_saved, edited)) {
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
        // stopped meanwhile simply has none.
        if (m_service->State() == ServiceState::Running) {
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
    // Refused while another one runs; that one's end shows the state again.
    if (!(m_service.get()->*operation)())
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
