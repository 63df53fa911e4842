#include "FindRecorder.h"

#include "CSearcher.h"

FindRecorder::FindRecorder(const CSearcher& searcher)
{
    // Connected after the agent manager's own connections: the socket of an active find
    // is the agent manager's; only its address is noted here.
    connect(&searcher, &CSearcher::FoundManagerByActive, this, &FindRecorder::OnFoundManagerByActive);
    connect(&searcher, &CSearcher::FoundManagerByPassive, this, &FindRecorder::OnFoundManagerByPassive);
    connect(&searcher, &CSearcher::FoundLocalManager, this, &FindRecorder::OnFoundLocalManager);
    connect(&searcher, &CSearcher::FoundManagerByDns, this, &FindRecorder::OnFoundManagerByDns);
}

void FindRecorder::OnFoundManagerByActive(qlonglong, uint addr, ushort)
{
    m_active.insert(addr);
}

void FindRecorder::OnFoundManagerByPassive(QByteArray guid, uint addr, ushort)
{
    m_announced.insert(QString::fromLatin1(guid.toHex()), addr);
}

void FindRecorder::OnFoundLocalManager(QByteArray guid, ushort)
{
    m_local.insert(QString::fromLatin1(guid.toHex()));
}

void FindRecorder::OnFoundManagerByDns(QString target, ushort port)
{
    m_dns.insert(QStringLiteral("%1:%2").arg(target.toLower()).arg(port), qMakePair(target, quint16(port)));
}
