#include "KorMonitor/records/CAgentVisibleInfo.h"

CAgentVisibleInfo::CAgentVisibleInfo(const QString& visibleName, const QString& hostName, quint16 port,
    const ManagerIdentity& identity, bool isBound, bool isLagging, bool isLocalManager, bool isOnline)
    : m_visibleName(visibleName)
    , m_hostName(hostName)
    , m_port(port)
    , m_identity(identity)
    , m_isBound(isBound)
    , m_isLagging(isLagging)
    , m_isLocalManager(isLocalManager)
    , m_isOnline(isOnline)
{
}

bool CAgentVisibleInfo::operator==(const CAgentVisibleInfo& other) const
{
    return m_hostName == other.m_hostName && m_port == other.m_port;
}

void CAgentVisibleInfo::SetHistory(bool queried, bool answered, const QDateTime& lastAnswer)
{
    m_hasBeenQueried = queried;
    m_hasAnswered = answered;
    m_lastAnswer = lastAnswer;
}
