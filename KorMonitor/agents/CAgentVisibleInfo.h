#pragma once

#include "common/ManagerIdentity.h"

#include <QString>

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
};
