#include "korquery/FindRecorder.h"

#include "KorMonitor/discovery/CSearcher.h"

namespace {

// A flood of announcements with made-up identities must not grow the record without end:
// a full record starts over, and real Managers, which announce every cycle, are noted again.
constexpr int kMaxRecorded = 65536;

template <typename Container, typename Key>
void MakeRoom(Container* container, const Key& key)
{
    if (container->size() >= kMaxRecorded && !container->contains(key))
        container->clear();
}

} // namespace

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
    MakeRoom(&m_active, addr);
    m_active.insert(addr);
}

void FindRecorder::OnFoundManagerByPassive(QByteArray guid, uint addr, ushort)
{
    const QString identity = QString::fromLatin1(guid.toHex());
    MakeRoom(&m_announced, identity);
    m_announced.insert(identity, addr);
}

void FindRecorder::OnFoundLocalManager(QByteArray guid, ushort)
{
    const QString identity = QString::fromLatin1(guid.toHex());
    MakeRoom(&m_local, identity);
    m_local.insert(identity);
}

void FindRecorder::OnFoundManagerByDns(QString target, ushort port)
{
    const QString key = QStringLiteral("%1:%2").arg(target.toLower()).arg(port);
    MakeRoom(&m_dns, key);
    m_dns.insert(key, qMakePair(target, quint16(port)));
}
