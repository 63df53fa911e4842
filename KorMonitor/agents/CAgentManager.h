#pragma once

#include "KorMonitor/agents/AdmissionGate.h"
#include "KorMonitor/records/CAgentVisibleInfo.h"
#include "KorMonitor/records/CBoundAgentRecord.h"
#include "KorMonitor/records/CClientRecord.h"
#include "KorMonitor/link/CNetAgent.h"
#include "KorMonitor/discovery/CSearcher.h"
#include "KorMonitor/settings/SearchSettings.h"
#include "KorMonitor/agents/TaskPool.h"

#include <QObject>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

/// KorMonitor's live list of Managers: admits what the searcher finds, merges it with the
/// bound list, prunes Managers that went off-line unless bound, and polls the selected
/// Manager fast. Everything that may block runs in asynchronous tasks.
class CAgentManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CAgentManager)

public:
    CAgentManager(
        const SearchSettings& settings, QObject* parent, const QString& localDomain = CSearcher::DefaultDomain());
    ~CAgentManager() override;

    void StartSearch();
    void SearchNow();
    void ApplySettings(const SearchSettings& settings);
    void MergeAsync(const QVector<CBoundAgentRecord>& records);
    void SelectAgent(const QString& host, quint16 port);

    QVector<CAgentVisibleInfo> GetAgents() const;
    QVector<CClientRecord> GetClients(const ManagerIdentity& identity) const;

    /// Waits until every task started so far has finished (for tests and teardown).
    void WaitForTasks();

    /// Limits on the work that other machines can cause. Admissions (probing a found
    /// Manager) run on at most this many threads and at most this many wait; so do the
    /// hello reads of active-search connections, in a gate of their own, so that silent
    /// connections cannot hold up Managers found otherwise. One find (a way of finding, a
    /// source address and a port) has at most one admission under way; one source address
    /// at most `kAdmissionsPerSource` (announcements: a machine may serve several Managers,
    /// and a flooding address cannot take the queue from the others) or one hello read
    /// (the search reaches one Manager per machine).
    static constexpr std::size_t kAdmissionThreads = 8;
    static constexpr std::size_t kQueuedAdmissions = 64;
    static constexpr int kAdmissionsPerSource = 32;
    /// Probes of found Managers started so far, hello reads not counted (for tests: a listed
    /// Manager's finds start none).
    int AdmissionsStarted() const { return m_admissions.Started(); }
    /// Finds turned away by the admission gate so far, hello reads not counted.
    int AdmissionsTurnedAway() const { return m_admissions.TurnedAway(); }
    const CSearcher& Searcher() const { return m_searcher; }

signals:
    void SystemError(uint error);
    void UdpPortUnavailableError();
    void AgentsUpdated();
    /// The selected Manager answered a poll. Emitted on its polling thread.
    void ClientsUpdated();
    /// A listed Manager answered a poll with this client list (every Manager, every answered
    /// poll; a Manager that does not answer sends nothing). Emitted on the entry's polling
    /// thread: connect it directly to a receiver that is safe to call from any thread, or
    /// queued.
    void ClientListReceived(QByteArray identity, QString host, ushort port, QVector<CClientRecord> clients);

private slots:
    void OnFoundManagerByActive(qlonglong socket, uint addr, ushort port);
    void OnFoundManagerByPassive(QByteArray guid, uint addr, ushort port);
    void OnFoundLocalManager(QByteArray guid, ushort port);
    void OnFoundManagerByDns(QString host, ushort port);
    void OnAgentWentOffline();
    void OnAgentWentOnline();
    void OnAgentStartLagging();

private:
    using AgentPtr = std::shared_ptr<CNetAgent>;

    /// Maintenance work (merge, selection, pruning): never dropped.
    void RunAsync(std::function<void()> task);
    /// True when a listed entry has this identity (never for the zero identity); a lagging
    /// one is asked again at once. A Manager found on another `port` than its entry's is
    /// not listed once that entry has stopped answering: it has moved (MovedEntry).
    bool IsListed(const ManagerIdentity& identity, quint16 port);
    /// The index of the unbound entry with this identity on another port that does not
    /// answer, or -1. Under m_agentsMutex.
    int MovedEntry(const ManagerIdentity& identity, quint16 port) const;
    /// Puts `agent`, which has just answered, in the place of the entry at `index`, with its
    /// local mark and its selection. Under m_selectionMutex and m_agentsMutex.
    bool Replace(int index, const AgentPtr& agent, std::vector<AgentPtr>* removed);
    void AddAgent(AgentPtr agent);
    /// Marks the entries with this identity local; true when there is any.
    bool MarkLocalDuplicates(const ManagerIdentity& identity);
    /// Starts the entry's polling, connects its signals (queued) and appends it; false
    /// when no thread could be started. Called under m_agentsMutex.
    bool Admit(const AgentPtr& agent);
    /// `entry` when it is still listed, else null; under m_agentsMutex (the entry behind a
    /// queued signal may be gone already).
    const CNetAgent* LiveEntry(const CNetAgent* entry) const;
    void OnAgentGuidChanged(const CNetAgent* entry);
    /// Emits ClientsUpdated when `entry` is the selected Manager. On its polling thread.
    void OnClientRecordListUpdated(const CNetAgent* entry);

    // AgentsUpdated is emitted only once m_agentsMutex is released: a directly connected
    // slot may read the list.
    mutable std::mutex m_agentsMutex;
    std::vector<AgentPtr> m_agents;
    // The listed entries by the digest of their identity, in list order, for IsListed (every
    // announcement of every listed Manager looks its Manager up). Made again once the list
    // changed (m_byDigestStale is set wherever m_agents changes) or an entry's identity did.
    // Under m_agentsMutex.
    std::unordered_map<quint64, std::vector<CNetAgent*>> m_byDigest;
    bool m_byDigestStale = true;
    quint64 m_byDigestChanges = 0; // CNetAgent::IdentityChanges() when it was made
    mutable std::mutex m_selectionMutex;
    QString m_selectedHost;
    quint16 m_selectedPort = 0;
    int m_selectedIntervalMs;
    int m_unselectedIntervalMs;
    CSearcher m_searcher;
    // Declared last: destroyed (and joined) first, while everything their tasks use exists.
    AdmissionGate m_admissions {kAdmissionThreads, kQueuedAdmissions};
    AdmissionGate m_helloReads {kAdmissionThreads, kQueuedAdmissions};
    TaskPool m_tasks {4, 0};
};
