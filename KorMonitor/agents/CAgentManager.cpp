#include "KorMonitor/agents/CAgentManager.h"

#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "common/ManagerIdentityBytes.h"

#include <algorithm>
#include <chrono>

namespace {

// Two entries are the same Manager only by a known identity: the zero identity (not yet
// learnt, or lost) never matches.
bool IsSameManager(const CNetAgent& entry, const ManagerIdentity& identity)
{
    return !IsZeroIdentity(identity) && entry.HasIdentity(identity);
}

// The searcher always sends 16 bytes; anything else would be an unknown identity.
ManagerIdentity ToIdentity(const QByteArray& bytes)
{
    return IdentityFromBytes(bytes).value_or(ManagerIdentity {});
}

} // namespace

CAgentManager::CAgentManager(const SearchSettings& settings, QObject* parent, const QString& localDomain)
    : QObject(parent)
    , m_selectedIntervalMs(int(settings.UpdateSelectedInterval) * 1000)
    , m_unselectedIntervalMs(int(settings.UpdateUnselectedInterval) * 1000)
    , m_searcher(localDomain)
{
    SetSendRecvTimeout(int(settings.SendRecvTimeout) * 1000);
    m_searcher.SetSearchSettings(settings);
    connect(&m_searcher, &CSearcher::FoundManagerByActive, this, &CAgentManager::OnFoundManagerByActive);
    connect(&m_searcher, &CSearcher::FoundManagerByPassive, this, &CAgentManager::OnFoundManagerByPassive);
    connect(&m_searcher, &CSearcher::FoundLocalManager, this, &CAgentManager::OnFoundLocalManager);
    connect(&m_searcher, &CSearcher::FoundManagerByDns, this, &CAgentManager::OnFoundManagerByDns);
    connect(&m_searcher, &CSearcher::SystemError, this, &CAgentManager::SystemError);
    connect(&m_searcher, &CSearcher::UdpPortUnavailableError, this, &CAgentManager::UdpPortUnavailableError);
}

CAgentManager::~CAgentManager()
{
    m_searcher.StopSearching();
    // Finds not yet examined are dropped; a thread that comes late to a name look-up is
    // answered at once, so that no task or worker waits for the resolver from here on.
    m_admissions.DropQueued();
    m_helloReads.DropQueued();
    CNameInfoGetter::instance()->BeginRefusing();
    std::vector<AgentPtr> released;
    {
        std::lock_guard<std::mutex> lock(m_agentsMutex);
        released.swap(m_agents);
        m_byDigestStale = true;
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
        std::lock_guard<std::mutex> lock(m_agentsMutex);
        released.swap(m_agents);
        m_byDigestStale = true;
    }
    for (const AgentPtr& entry : released)
        entry->RequestStop();
    released.clear();
    CNameInfoGetter::instance()->EndRefusing();
}

void CAgentManager::WaitForTasks()
{
    // Tasks of one kind may leave work for another (an admission never does today).
    m_helloReads.WaitIdle();
    m_admissions.WaitIdle();
    m_tasks.WaitIdle();
    m_helloReads.WaitIdle();
    m_admissions.WaitIdle();
}

void CAgentManager::RunAsync(std::function<void()> task)
{
    if (!m_tasks.TryPost(std::move(task)))
        qWarning("KorMonitor: no thread for a list update");
}

bool CAgentManager::IsListed(const ManagerIdentity& identity, quint16 port)
{
    if (IsZeroIdentity(identity))
        return false;
    // Every announcement of every listed Manager comes here: the entries with the identity's
    // digest are looked up, not the whole list.
    std::lock_guard<std::mutex> lock(m_agentsMutex);
    const quint64 changes = CNetAgent::IdentityChanges();
    if (m_byDigestStale || changes != m_byDigestChanges) {
        m_byDigest.clear();
        for (const AgentPtr& entry : m_agents)
            m_byDigest[entry->IdentityDigest()].push_back(entry.get());
        m_byDigestStale = false;
        m_byDigestChanges = changes;
    }
    const auto sameDigest = m_byDigest.find(CNetAgent::Digest(identity));
    if (sameDigest == m_byDigest.end())
        return false;
    CNetAgent* listed = nullptr;
    for (CNetAgent* entry : sameDigest->second) {
        if (!entry->HasIdentity(identity))
            continue;
        if (entry->GetPort() != port && entry->IsLagging() && !entry->IsBound())
            return false; // it has moved (MovedEntry)
        if (listed == nullptr)
            listed = entry;
    }
    if (listed == nullptr)
        return false;
    // Found on another port, a found Manager may have moved: its entry is asked at once, and
    // once that fails the next find takes its place. (A bound entry may reach its Manager
    // through a forwarded port: it keeps its own pace.)
    if (listed->IsLagging() || (!listed->IsBound() && listed->GetPort() != port))
        listed->PollNow();
    return true;
}

int CAgentManager::MovedEntry(const ManagerIdentity& identity, quint16 port) const
{
    for (std::size_t i = 0; i < m_agents.size(); ++i) {
        const CNetAgent& entry = *m_agents[i];
        if (IsSameManager(entry, identity) && entry.GetPort() != port && entry.IsLagging() && !entry.IsBound())
            return int(i);
    }
    return -1;
}

bool CAgentManager::Replace(int index, const AgentPtr& agent, std::vector<AgentPtr>* removed)
{
    const AgentPtr old = m_agents[std::size_t(index)];
    if (old->IsLocalManager())
        agent->MarkLocal();
    const bool selected = old->Matches(m_selectedHost, m_selectedPort);
    if (!Admit(agent))
        return false;
    m_agents.pop_back();
    m_agents[std::size_t(index)] = agent;
    m_byDigestStale = true;
    removed->push_back(old);
    if (selected) {
        m_selectedHost = agent->GetHostName();
        m_selectedPort = agent->GetPort();
        agent->SetPollInterval(m_selectedIntervalMs);
        agent->PollNow();
    }
    return true;
}

void CAgentManager::StartSearch()
{
    m_searcher.StartSearching();
}

void CAgentManager::SearchNow()
{
    m_searcher.Search();
}

void CAgentManager::ApplySettings(const SearchSettings& settings)
{
    SetSendRecvTimeout(int(settings.SendRecvTimeout) * 1000);
    m_searcher.SetSearchSettings(settings);
}

void CAgentManager::OnFoundManagerByActive(qlonglong socket, uint addr, ushort port)
{
    // The connection is owned from here on, so that it is closed whatever happens.
    auto connection = std::make_shared<TrackedSocket>(NativeSocket(socket));
    // Turned away, the task is destroyed at once, closing the connection; the next search
    // cycle offers the find again.
    m_helloReads.TryAdmit(
        QStringLiteral("active %1").arg(addr), 1, QString::number(port), [this, connection, addr, port] {
            AddAgent(std::make_shared<CNetAgent>(std::move(*connection), MakeSocketAddress(addr, port)));
        });
}

void CAgentManager::OnFoundManagerByPassive(QByteArray guid, uint addr, ushort port)
{
    // A listed Manager's announcements cost no thread and no look-up.
    const ManagerIdentity identity = ToIdentity(guid);
    if (IsListed(identity, quint16(port)))
        return;
    m_admissions.TryAdmit(QStringLiteral("passive %1").arg(addr), kAdmissionsPerSource, QString::number(port),
        [this, identity, addr, port] {
            AddAgent(std::make_shared<CNetAgent>(MakeSocketAddress(addr, port), identity));
        });
}

void CAgentManager::OnFoundLocalManager(QByteArray guid, ushort port)
{
    const ManagerIdentity identity = ToIdentity(guid);
    if (!IsZeroIdentity(identity)) {
        // Marking the listed entries local is quick: no thread for it.
        if (MarkLocalDuplicates(identity) && IsListed(identity, quint16(port)))
            return;
    }
    m_admissions.TryAdmit(QStringLiteral("local"), 1, QString(),
        [this, identity, port] { AddAgent(std::make_shared<CNetAgent>(quint16(port), identity)); });
}

void CAgentManager::OnFoundManagerByDns(QString host, ushort port)
{
    m_admissions.TryAdmit(QStringLiteral("dns %1").arg(host), kAdmissionsPerSource, QString::number(port),
        [this, host, port] { AddAgent(std::make_shared<CNetAgent>(host, quint16(port))); });
}

void CAgentManager::AddAgent(AgentPtr agent)
{
    if (!agent->Probe())
        return;
    const bool listed = IsListed(agent->GetIdentity(), agent->GetPort());
    if (agent->IsLocalManager() && MarkLocalDuplicates(agent->GetIdentity()) && listed)
        return;
    if (listed)
        return;
    // A Manager that has moved to another port replaces its silent entry only once it has
    // answered where it is now.
    bool moved = false;
    {
        std::lock_guard<std::mutex> lock(m_agentsMutex);
        moved = MovedEntry(agent->GetIdentity(), agent->GetPort()) >= 0;
    }
    if (!(moved ? agent->Confirm() : agent->Reconfirm()))
        return;
    bool admitted = false;
    std::vector<AgentPtr> removed; // released after the locks: releasing joins a worker
    {
        std::lock_guard<std::mutex> selection(m_selectionMutex);
        std::lock_guard<std::mutex> lock(m_agentsMutex);
        const ManagerIdentity identity = agent->GetIdentity(); // Reconfirm may have queried again
        const QString host = agent->GetHostName();
        const quint16 port = agent->GetPort();
        const int movedIndex = MovedEntry(identity, port);
        const AgentPtr movedEntry = movedIndex >= 0 ? m_agents[std::size_t(movedIndex)] : nullptr;
        const bool known = std::any_of(m_agents.begin(), m_agents.end(), [&](const AgentPtr& entry) {
            return entry != movedEntry && (IsSameManager(*entry, identity) || entry->Matches(host, port));
        });
        if (!known)
            admitted = movedIndex >= 0 ? Replace(movedIndex, agent, &removed) : Admit(agent);
    }
    if (admitted) {
        emit AgentsUpdated();
        return;
    }
    if (agent->IsLocalManager())
        MarkLocalDuplicates(agent->GetIdentity());
}

bool CAgentManager::Admit(const AgentPtr& agent)
{
    CNetAgent* raw = agent.get();
    // Before the worker starts, so that its first answer is delivered too. Direct: the
    // receiver gets the list on the polling thread, and the GUI thread carries none of it.
    connect(
        raw, &CNetAgent::ClientListReceived, this,
        [this, raw] {
            const ManagerIdentity identity = raw->GetIdentity();
            emit ClientListReceived(
                KnownIdentityBytes(identity), raw->GetHostName(), raw->GetPort(), raw->GetClients());
        },
        Qt::DirectConnection);
    // Every poll's list reaches the GUI thread only when it is the selected Manager's: checked
    // on the polling thread, so that a thousand unselected Managers cost the GUI nothing.
    connect(
        raw, &CNetAgent::ClientRecordListUpdated, this, [this, raw] { OnClientRecordListUpdated(raw); },
        Qt::DirectConnection);
    if (!agent->StartPolling(m_unselectedIntervalMs))
        return false; // out of threads: the next search cycle or merge tries again
    // The rare changes of state are handled on the GUI thread. The entry is named by its
    // address: by the time the call runs it may be gone, and is then never dereferenced.
    connect(raw, &CNetAgent::StartLagging, this, &CAgentManager::OnAgentStartLagging, Qt::QueuedConnection);
    connect(raw, &CNetAgent::WentOnline, this, &CAgentManager::OnAgentWentOnline, Qt::QueuedConnection);
    connect(raw, &CNetAgent::WentOffline, this, &CAgentManager::OnAgentWentOffline, Qt::QueuedConnection);
    connect(
        raw, &CNetAgent::GuidChanged, this, [this, raw] { OnAgentGuidChanged(raw); }, Qt::QueuedConnection);
    m_agents.push_back(agent);
    m_byDigestStale = true;
    return true;
}

bool CAgentManager::MarkLocalDuplicates(const ManagerIdentity& identity)
{
    bool found = false;
    bool marked = false;
    {
        std::lock_guard<std::mutex> lock(m_agentsMutex);
        for (const AgentPtr& entry : m_agents) {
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
            std::lock_guard<std::mutex> lock(m_agentsMutex);
            std::vector<AgentPtr> bound;
            std::vector<AgentPtr> found;
            for (const AgentPtr& entry : m_agents)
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
                    keep = std::none_of(m_agents.begin(), m_agents.end(),
                        [&](const AgentPtr& other) { return other != entry && IsSameManager(*other, identity); });
                }
                if (!keep) {
                    m_agents.erase(std::find(m_agents.begin(), m_agents.end(), entry));
                    m_byDigestStale = true;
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
            std::lock_guard<std::mutex> lock(m_agentsMutex);
            auto keep = std::stable_partition(m_agents.begin(), m_agents.end(),
                [](const AgentPtr& entry) { return entry->IsBound() || entry->IsOnline(); });
            removed.assign(keep, m_agents.end());
            m_agents.erase(keep, m_agents.end());
            m_byDigestStale = true;
        }
        emit AgentsUpdated();
    });
}

const CNetAgent* CAgentManager::LiveEntry(const CNetAgent* entry) const
{
    // Compared by address only: an entry that is gone is never dereferenced.
    for (const AgentPtr& listed : m_agents) {
        if (listed.get() == entry)
            return entry;
    }
    return nullptr;
}

void CAgentManager::OnAgentGuidChanged(const CNetAgent* entry)
{
    ManagerIdentity identity;
    {
        std::lock_guard<std::mutex> lock(m_agentsMutex);
        const CNetAgent* agent = LiveEntry(entry);
        if (!agent)
            return;
        identity = agent->GetIdentity();
    }
    if (IsZeroIdentity(identity))
        return; // a lost identity makes no entry a duplicate of another
    RunAsync([this, identity] {
        AgentPtr removed;
        {
            std::lock_guard<std::mutex> lock(m_agentsMutex);
            std::vector<AgentPtr> same;
            for (const AgentPtr& entry : m_agents) {
                if (IsSameManager(*entry, identity))
                    same.push_back(entry);
            }
            if (same.size() >= 2) {
                auto unbound
                    = std::find_if(same.begin(), same.end(), [](const AgentPtr& entry) { return !entry->IsBound(); });
                if (unbound != same.end()) {
                    removed = *unbound;
                    m_agents.erase(std::find(m_agents.begin(), m_agents.end(), removed));
                    m_byDigestStale = true;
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

void CAgentManager::OnClientRecordListUpdated(const CNetAgent* entry)
{
    // On the entry's own polling thread, which keeps it alive meanwhile.
    bool selected = false;
    {
        std::lock_guard<std::mutex> selection(m_selectionMutex);
        selected = !m_selectedHost.isEmpty() && entry->Matches(m_selectedHost, m_selectedPort);
    }
    if (selected)
        emit ClientsUpdated();
}

void CAgentManager::SelectAgent(const QString& host, quint16 port)
{
    // The selection is recorded at once; the task applies whatever selection is current
    // when it runs, so that of two quick selections the later one always wins.
    {
        std::lock_guard<std::mutex> lock(m_selectionMutex);
        m_selectedHost = host;
        m_selectedPort = port;
    }
    RunAsync([this] {
        std::lock_guard<std::mutex> selection(m_selectionMutex);
        std::lock_guard<std::mutex> lock(m_agentsMutex);
        bool found = false;
        for (const AgentPtr& entry : m_agents) {
            if (!found && entry->Matches(m_selectedHost, m_selectedPort)) {
                found = true;
                entry->SetPollInterval(m_selectedIntervalMs);
                entry->PollNow();
            } else if (entry->PollInterval() == m_selectedIntervalMs) {
                entry->SetPollInterval(m_unselectedIntervalMs);
            }
        }
    });
}

QVector<CAgentVisibleInfo> CAgentManager::GetAgents() const
{
    std::lock_guard<std::mutex> lock(m_agentsMutex);
    QVector<CAgentVisibleInfo> infos;
    infos.reserve(int(m_agents.size()));
    for (const AgentPtr& entry : m_agents) {
        CAgentVisibleInfo info(entry->GetVisibleName(), entry->GetHostName(), entry->GetPort(), entry->GetIdentity(),
            entry->IsBound(), entry->IsLagging(), entry->IsLocalManager(), entry->IsOnline());
        const qint64 lastAnswer = entry->LastAnswerMs();
        info.SetHistory(entry->HasBeenQueried(), lastAnswer != 0,
            lastAnswer != 0 ? QDateTime::fromMSecsSinceEpoch(lastAnswer) : QDateTime());
        info.SetSource(entry->Source());
        infos.append(info);
    }
    return infos;
}

QVector<CClientRecord> CAgentManager::GetClients(const ManagerIdentity& identity) const
{
    std::lock_guard<std::mutex> lock(m_agentsMutex);
    for (const AgentPtr& entry : m_agents) {
        if (IsSameManager(*entry, identity))
            return entry->GetClients();
    }
    return {};
}
