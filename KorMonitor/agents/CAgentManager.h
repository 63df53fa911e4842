#pragma once

#include "CAgentVisibleInfo.h"
#include "CBoundAgentRecord.h"
#include "CClientRecord.h"
#include "CNetAgent.h"
#include "CSearcher.h"
#include "SearchSettings.h"

#include <QObject>
#include <QVector>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

/// KorMonitor's live list of Managers: admits what the searcher finds, merges it with the
/// bound list, prunes Managers that went off-line unless bound, and polls the selected
/// Manager fast. Everything that may block runs in asynchronous tasks.
class CAgentManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CAgentManager)

public:
    CAgentManager(const SearchSettings& settings, QObject* parent, const QString& localDomain = CSearcher::DefaultDomain());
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
    const CSearcher& Searcher() const { return searcher; }

signals:
    void SystemError(uint error);
    void UdpPortUnavailableError();
    void AgentsUpdated();
    void ClientsUpdated();

private slots:
    void OnFoundManagerByActive(qlonglong socket, uint addr, ushort port);
    void OnFoundManagerByPassive(QByteArray guid, uint addr, ushort port);
    void OnFoundLocalManager(QByteArray guid, ushort port);
    void OnFoundManagerByDns(QString host, ushort port);
    void OnAgentWentOffline();
    void OnAgentWentOnline();
    void OnAgentStartLagging();
    void OnAgentGuidChanged();
    void OnClientRecordListUpdated();

private:
    using AgentPtr = std::shared_ptr<CNetAgent>;

    void RunAsync(std::function<void()> task);
    void AddAgent(AgentPtr agent);
    bool MarkLocalDuplicates(const AgentPtr& agent);
    /// Connects the entry's signals (queued), appends it and starts its polling.
    void Admit(const AgentPtr& agent);
    /// The list entry behind a signal's sender, looked up under agentsMutex (the sender may
    /// be gone already).
    CNetAgent* LiveSender() const;

    mutable std::mutex agentsMutex;
    std::vector<AgentPtr> agents;
    mutable std::mutex selectionMutex;
    QString selectedHost;
    quint16 selectedPort = 0;
    std::mutex pendingMutex;
    std::deque<std::future<void>> pendingTasks;
    int selectedIntervalMs;
    int unselectedIntervalMs;
    CSearcher searcher;
};
