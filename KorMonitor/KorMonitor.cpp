#include "KorMonitor/KorMonitor.h"

#include "KorMonitor/ui/BoundAgentWindow.h"
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/ui/SettingsWindow.h"
#include "KorMonitor/ui/UsageWindow.h"
#include "KorMonitor/usage/UsageRecorder.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/net/SocketLayer.h"
#include "KorMonitor/net/TrackedSocket.h"
#include "KorMonitor/settings/UserSettingsLocation.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

KorMonitor::KorMonitor()
    : m_mainWindow(new MainWindow)
    , m_settingsWindow(new SettingsWindow(m_mainWindow))
{
    connect(m_mainWindow, &MainWindow::SelectedAgentChanged, this, &KorMonitor::OnSelectedAgentChanged);
    connect(m_mainWindow, &MainWindow::BoundingAgent, this, &KorMonitor::OnBoundingAgent);
    connect(m_mainWindow, &MainWindow::UnboundingSelectedAgent, this, &KorMonitor::OnUnboundingSelectedAgent);
    connect(m_mainWindow, &MainWindow::AddingBoundAgent, this, &KorMonitor::OnAddingAgent);
    connect(m_mainWindow, &MainWindow::EditingSelectedAgent, this, &KorMonitor::OnEditingSelectedAgent);
    connect(m_mainWindow, &MainWindow::ShowSettingsDialog, this, &KorMonitor::OnShowSettingsDialog);
    connect(m_settingsWindow, &SettingsWindow::ApplyPressed, this, &KorMonitor::OnApplySettingsFromDialog);
    connect(m_mainWindow, &MainWindow::ShowUsageWindow, this, &KorMonitor::OnShowUsageWindow);
    m_agentsRefresh.setSingleShot(true);
    connect(&m_agentsRefresh, &QTimer::timeout, this, &KorMonitor::ShowAgentsNow);
}

KorMonitor::~KorMonitor()
{
    // No polling thread may stay blocked in a socket call, and none may use the socket
    // library after it has ended: close every socket, let the agent manager join its
    // threads, and only then end the library.
    ShutdownSockets();
    delete m_agentManager;
    m_agentManager = nullptr;
    if (m_socketLibraryStarted)
        EndSocketLibrary();
    // The windows go first; the recorder then writes what still waits and joins its thread.
    delete m_mainWindow;
    m_usageWindow = nullptr; // a child of the main window
    m_usageRecorder.reset();
}

bool KorMonitor::Start()
{
    const std::uint32_t error = StartSocketLibrary();
    if (error != 0) {
        OnSystemError(error);
        return false;
    }
    m_socketLibraryStarted = true;

    m_store.Load();
    // Kept before anything is saved over them: the next change writes a new file.
    QString unreadableCopy;
    const bool unreadable = m_store.WasUnreadable();
    if (unreadable)
        unreadableCopy = BackUpUnreadableUserSettings();
    const SearchSettings settings = m_store.GetSearchSettings();
    CNameInfoGetter::instance()->SetResolve(settings.Resolve);

    // Every client list a Manager delivers is a sample of the usage history, handed over on
    // the polling thread that received it; the recorder's own thread writes it.
    m_usageRecorder = std::make_unique<UsageRecorder>(HistoryFile::DefaultPath());
    connect(m_usageRecorder.get(), &UsageRecorder::ReportReady, this, &KorMonitor::OnUsageReportReady);
    connect(m_usageRecorder.get(), &UsageRecorder::SamplesWritten, this, &KorMonitor::OnUsageSamplesWritten);
    connect(m_usageRecorder.get(), &UsageRecorder::Opened, this, &KorMonitor::OnUsageHistoryStateChanged);
    connect(m_usageRecorder.get(), &UsageRecorder::Failed, this, &KorMonitor::OnUsageHistoryStateChanged);
    m_usageRecorder->Start();
    m_agentManager = new CAgentManager(settings, this);
    m_usageRecorder->RecordFrom(m_agentManager);
    connect(m_agentManager, &CAgentManager::SystemError, this, &KorMonitor::OnSystemError);
    connect(m_agentManager, &CAgentManager::UdpPortUnavailableError, this, &KorMonitor::OnUdpPortUnavailableError);
    connect(m_agentManager, &CAgentManager::AgentsUpdated, this, &KorMonitor::OnAgentsUpdated);
    connect(m_agentManager, &CAgentManager::ClientsUpdated, this, &KorMonitor::OnClientsUpdated);

    m_agentManager->StartSearch();
    if (m_ending)
        return false;
    m_mainWindow->show();
    m_agentManager->MergeAsync(m_store.GetBoundAgents());
    if (unreadable) {
        // Told once the window is up, from the event loop, so that the start goes on.
        QTimer::singleShot(0, this, [this, unreadableCopy] { ReportUnreadableSettings(unreadableCopy); });
    }
    return true;
}

void KorMonitor::ReportUnreadableSettings(const QString& copy)
{
    QString text = QStringLiteral("Не удалось прочитать настройки Монитора (%1).\nМонитор работает с настройками "
                                  "по умолчанию, список закреплённых Менеджеров пуст.")
                       .arg(OpenUserSettings()->fileName());
    if (copy.isEmpty())
        text += QStringLiteral("\nСохранить копию прежних настроек не удалось: первое изменение настроек заменит их.");
    else
        text += QStringLiteral("\nПрежние настройки сохранены в %1.").arg(copy);
    QMessageBox::warning(m_mainWindow, QCoreApplication::applicationName(), text);
}

void KorMonitor::OnSystemError(uint error)
{
    if (m_ending)
        return;
    m_ending = true;
    QMessageBox::critical(m_mainWindow, QCoreApplication::applicationName(),
        QStringLiteral("Системная ошибка %1.\nПерезагрузите компьютер и попытайтесь еще раз "
                       "запустить приложение.")
            .arg(error));
    // Ends the event loop when it runs; before it runs, Start() reports the end instead.
    QCoreApplication::exit(0);
}

void KorMonitor::OnUdpPortUnavailableError()
{
    // For this run only: the stored choice stays, so a later save keeps passive search on.
    m_passivePortTaken = true;
    m_settingsWindow->SetPassivePortTaken(true);
    if (m_agentManager != nullptr) {
        m_agentManager->ApplySettings(EffectiveSettings());
        m_agentManager->SearchNow();
    }
    ShowCritical(QStringLiteral("Порт пассивного поиска занят другим приложением. Пассивный поиск будет отключён."));
}

void KorMonitor::OnAgentsUpdated()
{
    if (m_agentsRefresh.isActive())
        return; // the coming refresh shows this change too
    const qint64 since = m_agentsShown.isValid() ? m_agentsShown.elapsed() : kAgentsRefreshMs;
    if (since >= kAgentsRefreshMs)
        ShowAgentsNow();
    else
        m_agentsRefresh.start(int(kAgentsRefreshMs - since));
}

void KorMonitor::ShowAgentsNow()
{
    m_agentsShown.start();
    if (m_agentManager != nullptr)
        m_mainWindow->ShowAgents(m_agentManager->GetAgents());
}

void KorMonitor::OnClientsUpdated()
{
    // A list that arrives after the selection was cleared belongs to no row.
    QString host;
    quint16 port = 0;
    if (!m_mainWindow->GetSelectedAgentAddress(&host, &port))
        return;
    m_mainWindow->ShowClients(m_agentManager->GetClients(m_mainWindow->GetSelectedAgentIdentity()));
}

void KorMonitor::OnSelectedAgentChanged()
{
    QString host;
    quint16 port = 0;
    m_mainWindow->GetSelectedAgentAddress(&host, &port);
    if (m_agentManager != nullptr)
        m_agentManager->SelectAgent(host, port);
}

void KorMonitor::OnBoundingAgent(std::shared_ptr<CAgentVisibleInfo> copy)
{
    if (!copy)
        return;
    const CBoundAgentRecord record(copy->GetHostName(), copy->GetPort(), QString());
    QVector<CBoundAgentRecord> list = m_store.GetBoundAgents();
    if (record.HasConflictRange(list.cbegin(), list.cend())) {
        ShowCritical(QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке."));
        return;
    }
    if (!record.IsValid()) {
        // A host name the address rule refuses (an underscore, say): the user can still
        // bind the Manager by its IP address.
        ShowCritical(QStringLiteral("Не удалось закрепить Менеджер: некорректный адрес Менеджера «%1».\n"
                                    "Закрепите его по IP-адресу командой «Добавить закреплённый Менеджер».")
                         .arg(record.GetAddress()));
        return;
    }
    list.append(record);
    CommitBoundAgents(list);
}

void KorMonitor::OnUnboundingSelectedAgent()
{
    QVector<CBoundAgentRecord> list = m_store.GetBoundAgents();
    const int index = FindSelectedBoundEntry(list);
    if (index < 0)
        return;
    list.removeAt(index);
    CommitBoundAgents(list);
}

void KorMonitor::OnAddingAgent()
{
    QVector<CBoundAgentRecord> list = m_store.GetBoundAgents();
    const std::optional<CBoundAgentRecord> result = AskForBoundAgent(list, nullptr);
    if (!result)
        return;
    list.append(*result);
    CommitBoundAgents(list);
}

void KorMonitor::OnEditingSelectedAgent()
{
    QVector<CBoundAgentRecord> list = m_store.GetBoundAgents();
    const int index = FindSelectedBoundEntry(list);
    if (index < 0)
        return;
    // The entry being edited must not conflict with itself.
    const CBoundAgentRecord entry = list.takeAt(index);
    const std::optional<CBoundAgentRecord> result = AskForBoundAgent(list, &entry);
    if (!result)
        return;
    list.insert(index, *result);
    CommitBoundAgents(list);
}

void KorMonitor::OnShowSettingsDialog(bool startWithBound)
{
    m_settingsWindow->Show(m_store, startWithBound);
}

void KorMonitor::OnApplySettingsFromDialog()
{
    m_store.AssignFrom(m_settingsWindow->GetStore());
    SaveOrReport();
    m_settingsWindow->Reload(m_store);
    // The user has chosen the searches anew: a taken passive port is tried again.
    m_passivePortTaken = false;
    m_settingsWindow->SetPassivePortTaken(false);
    const SearchSettings settings = EffectiveSettings();
    CNameInfoGetter::instance()->SetResolve(settings.Resolve);
    if (m_agentManager != nullptr) {
        m_agentManager->MergeAsync(m_store.GetBoundAgents());
        m_agentManager->ApplySettings(settings);
        m_agentManager->SearchNow();
    }
}

void KorMonitor::OnShowUsageWindow()
{
    if (!m_usageRecorder)
        return;
    if (m_usageWindow == nullptr) {
        m_usageWindow = new UsageWindow(m_usageRecorder->Path(), m_mainWindow);
        connect(m_usageWindow, &UsageWindow::ReportRequested, this, &KorMonitor::OnUsageReportRequested);
        connect(m_usageWindow, &UsageWindow::KeptDaysRequested, this, &KorMonitor::OnKeptDaysRequested);
        OnUsageHistoryStateChanged();
    }
    QString host;
    quint16 port = 0;
    m_mainWindow->GetSelectedAgentAddress(&host, &port);
    m_usageWindow->ShowFor(m_agentManager != nullptr ? m_agentManager->GetAgents() : QVector<CAgentVisibleInfo>(),
        m_mainWindow->GetSelectedAgentIdentity(), host, port);
}

void KorMonitor::OnUsageReportRequested(const ReportQuery& query)
{
    if (m_usageRecorder)
        m_usageReportRequest = m_usageRecorder->RequestReport(query);
}

void KorMonitor::OnKeptDaysRequested(int days)
{
    if (!m_usageRecorder)
        return;
    m_usageRecorder->SetKeptDays(days);
    OnUsageHistoryStateChanged();
}

void KorMonitor::OnUsageReportReady(
    int request, const QVector<ReportRow>& rows, const QVector<HistoryManager>& managers)
{
    if (m_usageWindow != nullptr && request == m_usageReportRequest)
        m_usageWindow->ShowReport(rows, managers);
}

void KorMonitor::OnUsageSamplesWritten()
{
    if (m_usageWindow != nullptr)
        m_usageWindow->OnSamplesWritten();
}

void KorMonitor::OnUsageHistoryStateChanged()
{
    if (m_usageWindow != nullptr && m_usageRecorder)
        m_usageWindow->ShowHistoryState(m_usageRecorder->KeptDays(), m_usageRecorder->LastError());
}

SearchSettings KorMonitor::EffectiveSettings() const
{
    SearchSettings settings = m_store.GetSearchSettings();
    if (m_passivePortTaken)
        settings.UsePassive = false;
    return settings;
}

std::optional<CBoundAgentRecord> KorMonitor::AskForBoundAgent(
    const QVector<CBoundAgentRecord>& conflicts, const CBoundAgentRecord* entry)
{
    BoundAgentWindow dialog(conflicts, m_mainWindow);
    if (entry != nullptr)
        dialog.Fill(*entry);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const CBoundAgentRecord result = dialog.GetResult();
    if (!result.IsValid())
        return std::nullopt;
    return result;
}

int KorMonitor::FindSelectedBoundEntry(const QVector<CBoundAgentRecord>& list) const
{
    QString host;
    quint16 port = 0;
    if (!m_mainWindow->GetSelectedAgentAddress(&host, &port))
        return -1;
    for (int i = 0; i < list.size(); ++i) {
        const CBoundAgentRecord& entry = list.at(i);
        if (entry.GetPort() == port && entry.GetAddress().compare(host, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void KorMonitor::CommitBoundAgents(const QVector<CBoundAgentRecord>& list)
{
    m_store.SetBoundAgents(list);
    SaveOrReport();
    if (m_agentManager != nullptr)
        m_agentManager->MergeAsync(list);
}

void KorMonitor::SaveOrReport()
{
    if (!m_store.Save())
        ShowCritical(QStringLiteral("Не удалось сохранить настройки. Убедитесь, что у Вас достаточно прав."));
}

void KorMonitor::ShowCritical(const QString& text)
{
    QMessageBox::critical(m_mainWindow, QCoreApplication::applicationName(), text);
}
