#include "KorMonitor/history/SampleClients.h"

void SampleClients::Add(const QString& application, const QString& userId)
{
    const auto found = m_index.constFind(qMakePair(application, userId));
    if (found != m_index.constEnd()) {
        ++m_clients[found.value()].clients;
        return;
    }
    m_index.insert(qMakePair(application, userId), m_clients.size());
    m_clients.append(UsageClient {application, userId, 1});
}

QVector<UsageClient> SampleClients::Take()
{
    m_index.clear();
    QVector<UsageClient> taken;
    taken.swap(m_clients);
    return taken;
}
