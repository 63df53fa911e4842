#include "CAgentManager.h"

#include "CNameInfoGetter.h"

#include <algorithm>
#include <chrono>

namespace {

ManagerIdentity ToIdentity(const QByteArray& bytes)
{
    ManagerIdentity identity{};
    std::copy_n(bytes.constData(), std::min<std::size_t>(std::size_t(bytes.size()), identity.size()), identity.begin());
    return identity;
}

} // namespace

CAgentManager::CAgentManager(const SearchSettings& settings, QObject* parent, const QString& localDomain)
    : QObject(parent)
    , selectedIntervalMs(int(settings.UpdateSelectedInterval) * 1000)
    , unselectedIntervalMs(int(settings.UpdateUnselectedInterval) * 1000)
    , searcher(localDomain)
{
    SetSendRecvTimeout(int(settings.SendRecvTimeout) * 1000);
    searcher.SetSearchSettings(settings);
    connect(&searcher, &CSearcher::FoundManagerByActive, this, &CAgentManager::OnFoundManagerByActive);
    connect(&searcher, &CSearcher::FoundManagerByPassive, this, &CAgentManager::OnFoundManagerByPassive);
    connect(&searcher, &CSearcher::FoundLocalManager, this, &CAgentManager::OnFoundLocalManager);
    connect(&searcher, &CSearcher::FoundManagerByDns, this, &CAgentManager::OnFoundManagerByDns);
    connect(&searcher, &CSearcher::SystemError, this, &CAgentManager::SystemError);
    connect(&searcher, &CSearcher::UdpPortUnavailableError, this, &CAgentManager::UdpPortUnavailableError);
}

CAgentManager::~CAgentManager()
{
    searcher.StopSearching();
    std::vector<AgentPtr> released;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        released.swap(agents);
    }
    // Ask every worker to stop before waiting for any, and release waits on name look-ups,
    // so that the joins below take no longer than the slowest query in progress.
    for (const AgentPtr& agent : released)
        agent->RequestStop();
    CNameInfoGetter::instance()->AbortPending();
    released.clear();
    WaitForTasks();
    CNameInfoGetter::instance()->AbortPending();
}

void CAgentManager::WaitForTasks()
{
    for (;;) {
        std::future<void> task;
        {
            std::lock_guard<std::mutex> lock(pendingMutex);
            if (pendingTasks.empty())
                return;
            task = std::move(pendingTasks.front());
            pendingTasks.pop_front();
        }
        task.wait();
    }
}

void CAgentManager::RunAsync(std::function<void()> task)
{
    std::future<void> future = std::async(std::launch::async, std::move(task));
    std::lock_guard<std::mutex> lock(pendingMutex);
    while (!pendingTasks.empty() && pendingTasks.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        pendingTasks.pop_front();
    pendingTasks.push_back(std::move(future));
}

void CAgentManager::StartSearch()
{
    searcher.StartSearching();
}

void CAgentManager::SearchNow()
{
    searcher.Search();
}

void CAgentManager::ApplySettings(const SearchSettings& settings)
{
    SetSendRecvTimeout(int(settings.SendRecvTimeout) * 1000);
    searcher.SetSearchSettings(settings);
}

void CAgentManager::OnFoundManagerByActive(qlonglong socket, uint addr, ushort port)
{
    // The connection is owned from here on, so that it is closed whatever happens.
    auto connection = std::make_shared<TrackedSocket>(NativeSocket(socket));
    RunAsync([this, connection, addr, port] {
        AddAgent(std::make_shared<CNetAgent>(std::move(*connection), MakeSocketAddress(addr, port)));
    });
}

void CAgentManager::OnFoundManagerByPassive(QByteArray guid, uint addr, ushort port)
{
    const ManagerIdentity identity = ToIdentity(guid);
    RunAsync([this, identity, addr, port] { AddAgent(std::make_shared<CNetAgent>(MakeSocketAddress(addr, port), identity)); });
}

void CAgentManager::OnFoundLocalManager(QByteArray guid, ushort port)
{
    const ManagerIdentity identity = ToIdentity(guid);
    RunAsync([this, identity, port] { AddAgent(std::make_shared<CNetAgent>(quint16(port), identity)); });
}

void CAgentManager::OnFoundManagerByDns(QString host, ushort port)
{
    RunAsync([this, host, port] { AddAgent(std::make_shared<CNetAgent>(host, quint16(port))); });
}

void CAgentManager::AddAgent(AgentPtr agent)
{
    if (!agent->Probe())
        return;
    if (agent->IsLocalManager() && MarkLocalDuplicates(agent))
        return;
    const ManagerIdentity found = agent->GetIdentity();
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        for (const AgentPtr& entry : agents) {
            if (entry->HasIdentity(found)) {
                if (entry->IsLagging())
                    entry->PollNow();
                return;
            }
        }
    }
    if (!agent->Reconfirm())
        return;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        const ManagerIdentity identity = agent->GetIdentity(); // Reconfirm may have queried again
        const QString host = agent->GetHostName();
        const quint16 port = agent->GetPort();
        const bool known = std::any_of(agents.begin(), agents.end(), [&](const AgentPtr& entry) {
            return entry->HasIdentity(identity) || entry->Matches(host, port);
        });
        if (!known) {
            Admit(agent);
            emit AgentsUpdated();
            return;
        }
    }
    if (agent->IsLocalManager())
        MarkLocalDuplicates(agent);
}

void CAgentManager::Admit(const AgentPtr& agent)
{
    CNetAgent* raw = agent.get();
    connect(raw, &CNetAgent::StartLagging, this, &CAgentManager::OnAgentStartLagging, Qt::QueuedConnection);
    connect(raw, &CNetAgent::WentOnline, this, &CAgentManager::OnAgentWentOnline, Qt::QueuedConnection);
    connect(raw, &CNetAgent::WentOffline, this, &CAgentManager::OnAgentWentOffline, Qt::QueuedConnection);
    connect(raw, &CNetAgent::ClientRecordListUpdated, this, &CAgentManager::OnClientRecordListUpdated,
            Qt::QueuedConnection);
    connect(raw, &CNetAgent::GuidChanged, this, &CAgentManager::OnAgentGuidChanged, Qt::QueuedConnection);
    agents.push_back(agent);
    agent->StartPolling(unselectedIntervalMs);
}

bool CAgentManager::MarkLocalDuplicates(const AgentPtr& agent)
{
    const ManagerIdentity identity = agent->GetIdentity();
    bool found = false;
    bool marked = false;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        for (const AgentPtr& entry : agents) {
            if (!entry->HasIdentity(identity))
                continue;
            found = true;
            if (!entry->IsLocalManager()) {
                entry->MarkLocal();
                marked = true;
            }
        }
    }
    if (marked)
        emit AgentsUpdated();
    return found;
}

void CAgentManager::MergeAsync(const QVector<CBoundAgentRecord>& records)
{
    RunAsync([this, records] {
        std::vector<AgentPtr> removed; // released after the lock
        {
            std::lock_guard<std::mutex> lock(agentsMutex);
            std::vector<AgentPtr> bound;
            std::vector<AgentPtr> found;
            for (const AgentPtr& entry : agents)
                (entry->IsBound() ? bound : found).push_back(entry);

            for (const CBoundAgentRecord& record : records) {
                auto matching = [&record](const AgentPtr& entry) { return entry->Matches(record); };
                auto it = std::find_if(bound.begin(), bound.end(), matching);
                if (it != bound.end()) {
                    (*it)->SetVisibleName(record.GetName());
                    bound.erase(it);
                    continue;
                }
                it = std::find_if(found.begin(), found.end(), matching);
                if (it != found.end()) {
                    (*it)->MakeBound(record);
                    found.erase(it);
                    continue;
                }
                Admit(std::make_shared<CNetAgent>(record));
            }

            for (const AgentPtr& entry : bound) {
                entry->Unbind();
                bool keep = entry->IsOnline() && entry->HasIdentity();
                if (keep) {
                    const ManagerIdentity identity = entry->GetIdentity();
                    keep = std::none_of(agents.begin(), agents.end(), [&](const AgentPtr& other) {
                        return other != entry && other->HasIdentity(identity);
                    });
                }
                if (!keep) {
                    agents.erase(std::find(agents.begin(), agents.end(), entry));
                    removed.push_back(entry);
                }
            }
        }
        emit AgentsUpdated();
    });
}

void CAgentManager::OnAgentWentOffline()
{
    RunAsync([this] {
        std::vector<AgentPtr> removed; // released after the lock: releasing joins a worker
        {
            std::lock_guard<std::mutex> lock(agentsMutex);
            auto keep = std::stable_partition(agents.begin(), agents.end(),
                                              [](const AgentPtr& entry) { return entry->IsBound() || entry->IsOnline(); });
            removed.assign(keep, agents.end());
            agents.erase(keep, agents.end());
            emit AgentsUpdated();
        }
    });
}

CNetAgent* CAgentManager::LiveSender() const
{
    const QObject* sender = QObject::sender();
    if (!sender)
        return nullptr;
    // Compared by address only: a sender that is gone is never dereferenced.
    for (const AgentPtr& entry : agents) {
        if (entry.get() == sender)
            return entry.get();
    }
    return nullptr;
}

void CAgentManager::OnAgentGuidChanged()
{
    ManagerIdentity identity;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        const CNetAgent* agent = LiveSender();
        if (!agent)
            return;
        identity = agent->GetIdentity();
    }
    RunAsync([this, identity] {
        AgentPtr removed;
        {
            std::lock_guard<std::mutex> lock(agentsMutex);
            std::vector<AgentPtr> same;
            for (const AgentPtr& entry : agents) {
                if (entry->HasIdentity(identity))
                    same.push_back(entry);
            }
            if (same.size() >= 2) {
                auto unbound = std::find_if(same.begin(), same.end(), [](const AgentPtr& entry) { return !entry->IsBound(); });
                if (unbound != same.end()) {
                    removed = *unbound;
                    agents.erase(std::find(agents.begin(), agents.end(), removed));
                }
            }
        }
        emit AgentsUpdated();
    });
}

void CAgentManager::OnAgentWentOnline()
{
    emit AgentsUpdated();
}

void CAgentManager::OnAgentStartLagging()
{
    emit AgentsUpdated();
}

void CAgentManager::OnClientRecordListUpdated()
{
    bool selected = false;
    {
        std::lock_guard<std::mutex> selection(selectionMutex);
        std::lock_guard<std::mutex> lock(agentsMutex);
        const CNetAgent* agent = LiveSender();
        selected = agent && agent->Matches(selectedHost, selectedPort);
    }
    if (selected)
        emit ClientsUpdated();
}

void CAgentManager::SelectAgent(const QString& host, quint16 port)
{
    RunAsync([this, host, port] {
        QString previousHost;
        quint16 previousPort;
        {
            std::lock_guard<std::mutex> lock(selectionMutex);
            previousHost = selectedHost;
            previousPort = selectedPort;
            selectedHost = host;
            selectedPort = port;
        }
        std::lock_guard<std::mutex> lock(agentsMutex);
        for (const AgentPtr& entry : agents) {
            if (entry->Matches(previousHost, previousPort)) {
                entry->SetPollInterval(unselectedIntervalMs);
                break;
            }
        }
        for (const AgentPtr& entry : agents) {
            if (entry->Matches(host, port)) {
                entry->SetPollInterval(selectedIntervalMs);
                entry->PollNow();
                break;
            }
        }
    });
}

QVector<CAgentVisibleInfo> CAgentManager::GetAgents() const
{
    std::lock_guard<std::mutex> lock(agentsMutex);
    QVector<CAgentVisibleInfo> infos;
    infos.reserve(int(agents.size()));
    for (const AgentPtr& entry : agents) {
        infos.append(CAgentVisibleInfo(entry->GetVisibleName(), entry->GetHostName(), entry->GetPort(),
                                       entry->GetIdentity(), entry->IsBound(), entry->IsLagging(),
                                       entry->IsLocalManager(), entry->IsOnline()));
    }
    return infos;
}

QVector<CClientRecord> CAgentManager::GetClients(const ManagerIdentity& identity) const
{
    std::lock_guard<std::mutex> lock(agentsMutex);
    for (const AgentPtr& entry : agents) {
        if (entry->HasIdentity(identity))
            return entry->GetClients();
    }
    return {};
}
