#pragma once

#include "KorMonitor/link/AutoResetEvent.h"
#include "KorMonitor/link/ManagerExchange.h"
#include "KorMonitor/records/CAgentVisibleInfo.h"
#include "KorMonitor/records/CBoundAgentRecord.h"
#include "KorMonitor/records/CClientRecord.h"
#include "common/ManagerIdentity.h"
#include "KorMonitor/net/SocketTypes.h"
#include "KorMonitor/net/TrackedSocket.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <mutex>

/// KorMonitor's link to one Manager: how to reach it, its identity, its last client list,
/// and a polling thread of its own. Its health is the count of consecutive failed queries:
/// 0 answering, 1 to 4 lagging, 5 off-line. Each query is one ManagerExchange.
class CNetAgent final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CNetAgent)

public:
    static constexpr int kOffline = 5;

    /// Found by its announcement: the sender's address with the announced port.
    CNetAgent(const SocketAddressV4& sender, const ManagerIdentity& identity);
    /// The Manager on this machine, from its shared block.
    CNetAgent(quint16 port, const ManagerIdentity& identity);
    /// Found in the DNS: a host name to resolve when it is first queried.
    CNetAgent(const QString& hostName, quint16 port);
    /// Bound by the user.
    explicit CNetAgent(const CBoundAgentRecord& record);
    /// Answered the active search: reads the Manager hello from the connection and closes it.
    CNetAgent(TrackedSocket connection, const SocketAddressV4& peer);
    ~CNetAgent() override;

    /// Starts the polling thread; false when the system could not start a thread.
    bool StartPolling(int intervalMs);
    void SetPollInterval(int intervalMs);
    int PollInterval() const { return m_pollInterval.load(); }
    void PollNow();
    void Unbind();
    void MakeBound(const CBoundAgentRecord& record);
    void SetVisibleName(const QString& text);
    /// Marks the entry as the Manager on this machine.
    void MarkLocal() { m_isLocalManager = true; }
    /// Asks the worker to end after its current query; the destructor waits for it.
    void RequestStop();

    QString GetVisibleName() const;
    QString GetHostName() const;
    quint16 GetPort() const;
    ManagerIdentity GetIdentity() const;
    bool HasIdentity() const;
    bool HasIdentity(const ManagerIdentity& identity) const
    {
        // Most entries differ in their digest: no lock for them.
        return m_identityDigest.load(std::memory_order_relaxed) == Digest(identity) && IdentityIs(identity);
    }
    /// The digest of the entry's identity (without a lock); entries whose digests differ have
    /// different identities.
    quint64 IdentityDigest() const { return m_identityDigest.load(std::memory_order_relaxed); }
    static quint64 Digest(const ManagerIdentity& identity)
    {
        quint64 halves[2];
        static_assert(sizeof halves == sizeof(ManagerIdentity), "an identity is 16 bytes");
        std::memcpy(halves, identity.data(), sizeof halves);
        return halves[0] ^ halves[1];
    }
    /// How many times an entry's identity has changed in this process: something made from
    /// the entries' identities while this read n is current while it still reads n.
    static quint64 IdentityChanges();
    bool IsLocalManager() const { return m_isLocalManager.load(); }
    bool IsBound() const { return m_isBound.load(); }
    bool IsLagging() const { return m_failureCount.load() != 0; }
    bool IsOnline() const { return m_failureCount.load() < kOffline; }
    int FailureCount() const { return m_failureCount.load(); }
    /// A query has ended (answered or not) since the entry was made.
    bool HasBeenQueried() const { return m_hasBeenQueried.load(); }
    /// The Manager has answered since the entry was made.
    bool HasAnswered() const { return m_lastAnswerMs.load() != 0; }
    /// When it last answered (milliseconds since the epoch); 0 when never.
    qint64 LastAnswerMs() const { return m_lastAnswerMs.load(); }
    AgentSource Source() const { return m_source; }
    bool Matches(const QString& host, quint16 port) const;
    bool Matches(const CBoundAgentRecord& record) const;
    QVector<CClientRecord> GetClients() const;

    /// Admission test before polling starts: true at once when bound or the identity is
    /// known; otherwise one query, which sets the health to answering or off-line.
    bool Probe();
    /// One query now, whatever is known; an answer makes the entry answering.
    bool Confirm();
    /// Second admission test: true when bound; else the entry is named after the address it
    /// answered at (the look-up of its name waits for the polling thread) and an off-line
    /// entry must answer one query.
    bool Reconfirm();

    /// Names the entry after its address, waiting for the name look-up; never on the GUI
    /// thread. A found entry does it on its polling thread, before its first query, so that
    /// a slow name server does not hold up the admission of other Managers.
    void ResolveName();
    TrackedSocket Connect();
    bool Query() { return QueryWithOutcome() == QueryOutcome::Answered; }
    /// Polling threads running in the process (for shutdown checks).
    static int LiveWorkers();
    QueryOutcome QueryWithOutcome();

signals:
    void StartLagging();
    void WentOnline();
    void WentOffline();
    void ClientRecordListUpdated();
    void GuidChanged();
    /// A query was answered and its client list is in GetClients(). Emitted on the polling
    /// thread after every answered poll (also the one that brings the entry back on-line),
    /// before WentOnline or ClientRecordListUpdated.
    void ClientListReceived();

private:
    void Run();
    /// Where the next exchange goes, from the state as it is now.
    ManagerExchange::Target ExchangeTarget() const;
    /// Remembers the address a connection reached through the host name.
    void NoteReachedByName(const SocketAddressV4& address);
    /// Names the entry without a look-up: after this machine when the address is its own,
    /// else the address's text. False when a look-up is still due.
    bool NameFromAddress();
    /// Remembers that a query ended, and when the Manager last answered.
    void NoteQuery(bool answered);
    /// Sets m_identity and its digest; under m_stateMutex.
    void SetIdentity(const ManagerIdentity& identity);
    /// The identity compared under the lock.
    bool IdentityIs(const ManagerIdentity& identity) const;

    // Flags written rarely and read from several threads.
    std::atomic<bool> m_isLocalManager {false};
    std::atomic<bool> m_isBound {false};
    mutable std::mutex m_stateMutex; // guards the five members below
    QString m_hostName;
    QString m_visibleName;
    quint16 m_port = 0;
    SocketAddressV4 m_peerAddress {0, 0, 0, {}};
    ManagerIdentity m_identity {};
    // A digest of m_identity that is read without the lock: an entry whose digest differs
    // from an identity's does not have that identity, so that looking for one Manager among
    // a thousand entries locks none but the one that may match.
    std::atomic<quint64> m_identityDigest {0};
    std::atomic<int> m_failureCount {kOffline};
    std::atomic<bool> m_reresolvePending {false};
    std::atomic<bool> m_hasBeenQueried {false};
    std::atomic<qint64> m_lastAnswerMs {0};
    AgentSource m_source = AgentSource::Passive; // set by the constructor only
    AutoResetEvent m_wakeEvent;
    std::atomic<bool> m_stopRequested {false};
    std::atomic<int> m_pollInterval {0};
    std::thread m_worker;
    mutable std::mutex m_clientsMutex; // guards m_clients
    QVector<CClientRecord> m_clients;
    // Keeps the last reply's buffer for the next query (used by one thread at a time: the
    // admission tasks before polling starts, then the polling thread).
    ManagerExchange m_exchange;
};
