#include "agents/CAgentManager.h"

#include "discovery/CNameInfoGetter.h"

#include <algorithm>
#include <chrono>

namespace {

// Two entries are the same Manager only by a known identity: the zero identity (not yet
// learnt, or lost) never matches.
bool IsSameManager(const CNetAgent& entry, const ManagerIdentity& identity)
{
    return !IsZeroIdentity(identity) && entry.HasIdentity(identity);
}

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
    // Finds not yet examined are dropped; a thread that comes late to a name look-up is
    // answered at once, so that no task or worker waits for the resolver from here on.
    admissions.DropQueued();
    helloReads.DropQueued();
    CNameInfoGetter::instance()->BeginRefusing();
    std::vector<AgentPtr> released;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        released.swap(agents);
    }
    // Ask every worker to stop before waiting for any, so that the joins below take no
    // longer than the slowest query in progress.
    for (const AgentPtr& entry : released)
        entry->RequestStop();
    released.clear();
    WaitForTasks();
    // An admission that was already past its checks may have added an entry meanwhile:
    // stopped here too, while look-ups are still refused.
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        released.swap(agents);
    }
    for (const AgentPtr& entry : released)
        entry->RequestStop();
    released.clear();
    CNameInfoGetter::instance()->EndRefusing();
}

void CAgentManager::WaitForTasks()
{
    // Tasks of one kind may leave work for another (an admission never does today).
    helloReads.WaitIdle();
    admissions.WaitIdle();
    tasks.WaitIdle();
    helloReads.WaitIdle();
    admissions.WaitIdle();
}

std::size_t CAgentManager::TaskThreadCount() const
{
    return admissions.ThreadCount() + helloReads.ThreadCount() + tasks.ThreadCount();
}

void CAgentManager::RunAsync(std::function<void()> task)
{
    if (!tasks.TryPost(std::move(task)))
        qWarning("KorMonitor: no thread for a list update");
}

void CAgentManager::RunAdmission(TaskPool& pool, const QString& source, int perSource, const QString& find,
                                 std::function<void()> task)
{
    const QString key = source + QLatin1Char(' ') + find;
    {
        std::lock_guard<std::mutex> lock(admittingMutex);
        // The task is dropped here: the next search cycle offers the find again.
        if (admitting.contains(key) || admittingCount.value(source) >= perSource)
            return;
        admitting.insert(key);
        ++admittingCount[source];
    }
    std::atomic<int>& started = &pool == &helloReads ? helloReadsStarted : admissionsStarted;
    auto admission = [this, source, key, &started, task = std::move(task)] {
        ++started;
        try {
            task();
        } catch (...) {
            EndAdmission(source, key); // the find may be offered again, whatever happened
            throw;
        }
        EndAdmission(source, key);
    };
    if (!pool.TryPost(std::move(admission)))
        EndAdmission(source, key);
}

void CAgentManager::EndAdmission(const QString& source, const QString& key)
{
    std::lock_guard<std::mutex> lock(admittingMutex);
    admitting.remove(key);
    if (--admittingCount[source] <= 0)
        admittingCount.remove(source);
}

bool CAgentManager::IsListed(const ManagerIdentity& identity)
{
    if (IsZeroIdentity(identity))
        return false;
    std::lock_guard<std::mutex> lock(agentsMutex);
    for (const AgentPtr& entry : agents) {
        if (entry->HasIdentity(identity)) {
            if (entry->IsLagging())
                entry->PollNow();
            return true;
        }
    }
    return false;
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
    RunAdmission(helloReads, QStringLiteral("active %1").arg(addr), 1, QString::number(port),
                 [this, connection, addr, port] {
        AddAgent(std::make_shared<CNetAgent>(std::move(*connection), MakeSocketAddress(addr, port)));
    });
}

void CAgentManager::OnFoundManagerByPassive(QByteArray guid, uint addr, ushort port)
{
    // A listed Manager's announcements cost no thread and no look-up.
    const ManagerIdentity identity = ToIdentity(guid);
    if (IsListed(identity))
        return;
    RunAdmission(admissions, QStringLiteral("passive %1").arg(addr), kAdmissionsPerSource, QString::number(port),
                 [this, identity, addr, port] {
        AddAgent(std::make_shared<CNetAgent>(MakeSocketAddress(addr, port), identity));
    });
}

void CAgentManager::OnFoundLocalManager(QByteArray guid, ushort port)
{
    const ManagerIdentity identity = ToIdentity(guid);
    if (!IsZeroIdentity(identity)) {
        // Marking the listed entries local is quick: no thread for it.
        if (MarkLocalDuplicates(identity))
            return;
    }
    RunAdmission(admissions, QStringLiteral("local"), 1, QString(),
                 [this, identity, port] { AddAgent(std::make_shared<CNetAgent>(quint16(port), identity)); });
}

void CAgentManager::OnFoundManagerByDns(QString host, ushort port)
{
    RunAdmission(admissions, QStringLiteral("dns %1").arg(host), kAdmissionsPerSource, QString::number(port),
                 [this, host, port] { AddAgent(std::make_shared<CNetAgent>(host, quint16(port))); });
}

void CAgentManager::AddAgent(AgentPtr agent)
{
    if (!agent->Probe())
        return;
    if (agent->IsLocalManager() && MarkLocalDuplicates(agent->GetIdentity()))
        return;
    if (IsListed(agent->GetIdentity()))
        return;
    if (!agent->Reconfirm())
        return;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        const ManagerIdentity identity = agent->GetIdentity(); // Reconfirm may have queried again
        const QString host = agent->GetHostName();
        const quint16 port = agent->GetPort();
        const bool known = std::any_of(agents.begin(), agents.end(), [&](const AgentPtr& entry) {
            return IsSameManager(*entry, identity) || entry->Matches(host, port);
        });
        if (!known && Admit(agent)) {
            emit AgentsUpdated();
            return;
        }
    }
    if (agent->IsLocalManager())
        MarkLocalDuplicates(agent->GetIdentity());
}

bool CAgentManager::Admit(const AgentPtr& agent)
{
    if (!agent->StartPolling(unselectedIntervalMs))
        return false; // out of threads: the next search cycle or merge tries again
    CNetAgent* raw = agent.get();
    connect(raw, &CNetAgent::StartLagging, this, &CAgentManager::OnAgentStartLagging, Qt::QueuedConnection);
    connect(raw, &CNetAgent::WentOnline, this, &CAgentManager::OnAgentWentOnline, Qt::QueuedConnection);
    connect(raw, &CNetAgent::WentOffline, this, &CAgentManager::OnAgentWentOffline, Qt::QueuedConnection);
    connect(raw, &CNetAgent::ClientRecordListUpdated, this, &CAgentManager::OnClientRecordListUpdated,
            Qt::QueuedConnection);
    connect(raw, &CNetAgent::GuidChanged, this, &CAgentManager::OnAgentGuidChanged, Qt::QueuedConnection);
    agents.push_back(agent);
    return true;
}

bool CAgentManager::MarkLocalDuplicates(const ManagerIdentity& identity)
{
    bool found = false;
    bool marked = false;
    {
        std::lock_guard<std::mutex> lock(agentsMutex);
        for (const AgentPtr& entry : agents) {
            if (!IsSameManager(*entry, identity))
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
                Admit(std::make_shared<CNetAgent>(record)); // without a thread, the next merge adds it
            }

            for (const AgentPtr& entry : bound) {
                entry->Unbind();
                bool keep = entry->IsOnline() && entry->HasIdentity();
                if (keep) {
                    const ManagerIdentity identity = entry->GetIdentity();
                    keep = std::none_of(agents.begin(), agents.end(), [&](const AgentPtr& other) {
                        return other != entry && IsSameManager(*other, identity);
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
    if (IsZeroIdentity(identity))
        return; // a lost identity makes no entry a duplicate of another
    RunAsync([this, identity] {
        AgentPtr removed;
        {
            std::lock_guard<std::mutex> lock(agentsMutex);
            std::vector<AgentPtr> same;
            for (const AgentPtr& entry : agents) {
                if (IsSameManager(*entry, identity))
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
    // The selection is recorded at once; the task applies whatever selection is current
    // when it runs, so that of two quick selections the later one always wins.
    {
        std::lock_guard<std::mutex> lock(selectionMutex);
        selectedHost = host;
        selectedPort = port;
    }
    RunAsync([this] {
        std::lock_guard<std::mutex> selection(selectionMutex);
        std::lock_guard<std::mutex> lock(agentsMutex);
        bool found = false;
        for (const AgentPtr& entry : agents) {
            if (!found && entry->Matches(selectedHost, selectedPort)) {
                found = true;
                entry->SetPollInterval(selectedIntervalMs);
                entry->PollNow();
            } else if (entry->PollInterval() == selectedIntervalMs) {
                entry->SetPollInterval(unselectedIntervalMs);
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
        if (IsSameManager(*entry, identity))
            return entry->GetClients();
    }
    return {};
}
