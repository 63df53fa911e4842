#pragma once

#include "common/ManagerIdentity.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <memory>

/// How a listed Manager came to the list.
enum class AgentSource { Passive, Active, Dns, Local, Bound };

/// A snapshot of one live Manager entry as the windows see it.
class CAgentVisibleInfo {
public:
    CAgentVisibleInfo() = default;
    CAgentVisibleInfo(const QString& visibleName, const QString& hostName, quint16 port,
        const ManagerIdentity& identity, bool isBound, bool isLagging, bool isLocalManager, bool isOnline);

    QString GetVisibleName() const { return m_visibleName; }
    QString GetHostName() const { return m_hostName; }
    quint16 GetPort() const { return m_port; }
    ManagerIdentity GetIdentity() const { return m_identity; }
    bool HasIdentity() const { return !IsZeroIdentity(m_identity); }
    bool HasIdentity(const ManagerIdentity& identity) const { return m_identity == identity; }
    bool IsBound() const { return m_isBound; }
    bool IsLagging() const { return m_isLagging; }
    bool IsLocalManager() const { return m_isLocalManager; }
    bool IsOnline() const { return m_isOnline; }

    /// What the entry has heard since it was listed or its binding changed. The defaults
    /// describe an entry that has answered before.
    void SetHistory(bool queried, bool answered, const QDateTime& lastAnswer);
    /// A query has come to an end (answered or failed) since the entry was listed.
    bool HasBeenQueried() const { return m_hasBeenQueried; }
    /// The Manager has answered at least once since the entry was listed.
    bool HasAnswered() const { return m_hasAnswered; }
    /// When it last answered; null when it has not answered.
    QDateTime LastAnswer() const { return m_lastAnswer; }
    void SetSource(AgentSource source) { m_source = source; }
    AgentSource GetSource() const { return m_source; }

    /// Same host name (letter case counts) and port; the identity plays no part.
    bool operator==(const CAgentVisibleInfo& other) const;
    bool operator!=(const CAgentVisibleInfo& other) const { return !(*this == other); }

private:
    QString m_visibleName;
    QString m_hostName;
    quint16 m_port = 0;
    ManagerIdentity m_identity {};
    bool m_isBound = false;
    bool m_isLagging = false;
    bool m_isLocalManager = false;
    bool m_isOnline = false;
    bool m_hasBeenQueried = true;
    bool m_hasAnswered = true;
    QDateTime m_lastAnswer;
    AgentSource m_source = AgentSource::Passive;
};

// A copy of an entry travels in the windows' signals (AgentsTable::BoundingAgent).
Q_DECLARE_METATYPE(std::shared_ptr<CAgentVisibleInfo>)
