/*
 * Turns counts per application and user into a compact byte string and back, and works out and
 * applies the change between two lists. The map's sorted order lets each key be stored as a step
 * from its neighbour. Added and Removed split a change into two lists of positive counts, which
 * Apply merges into the earlier list.
 */
#include "KorMonitor/history/ClientList.h"

#include "KorMonitor/history/VarInt.h"

void ClientList::Add(qint64 application, qint64 user, int clients)
{
    if (clients > 0)
        m_counts[{application, user}] += clients;
}

// Entries in order, each as: application (as the step from the entry before), user (as the
// step from the entry before when the application is the same), clients - 1.
QByteArray ClientList::Encode() const
{
    QByteArray bytes;
    bytes.reserve(int(m_counts.size()) * 3);
    qint64 application = 0;
    qint64 user = 0;
    for (const auto& [key, clients] : m_counts) {
        const qint64 applicationStep = key.first - application;
        // User numbers may drop when the application changes, so the user step restarts from 0:
        // (3,5) with 2 clients, (3,9) with 1 and (4,2) with 1 become 3 5 1, 0 4 0, 1 2 0.
        if (applicationStep != 0)
            user = 0;
        varint::Put(&bytes, quint64(applicationStep));
        varint::Put(&bytes, quint64(key.second - user));
        varint::Put(&bytes, quint64(clients - 1));
        application = key.first;
        user = key.second;
    }
    return bytes;
}

bool ClientList::Decode(const QByteArray& bytes, ClientList* list)
{
    list->m_counts.clear();
    qint64 application = 0;
    qint64 user = 0;
    int at = 0;
    while (at < bytes.size()) {
        quint64 applicationStep = 0, userStep = 0, clients = 0;
        // On damage the list keeps the entries read so far, so the caller must heed the result.
        if (!varint::Take(bytes, &at, &applicationStep) || !varint::Take(bytes, &at, &userStep)
            || !varint::Take(bytes, &at, &clients) || clients >= 0x7FFFFFFF)
            return false;
        if (applicationStep != 0)
            user = 0;
        application += qint64(applicationStep);
        user += qint64(userStep);
        list->m_counts[{application, user}] += int(clients) + 1;
    }
    return true;
}

ClientList ClientList::Added(const ClientList& next) const
{
    ClientList added;
    for (const auto& [key, clients] : next.m_counts) {
        const auto here = m_counts.find(key);
        const int before = here == m_counts.end() ? 0 : here->second;
        if (clients > before)
            added.m_counts.emplace(key, clients - before);
    }
    return added;
}

ClientList ClientList::Removed(const ClientList& next) const
{
    // Swapping the lists turns a loss into a gain: from 5 clients to 3, this gives 2 and Added
    // gives no entry.
    return next.Added(*this);
}

void ClientList::Apply(const ClientList& added, const ClientList& removed)
{
    for (const auto& [key, clients] : removed.m_counts) {
        const auto here = m_counts.find(key);
        if (here == m_counts.end())
            continue;
        here->second -= clients;
        // A zero entry must go: it would break operator==, and Encode would write its count less
        // one as a huge number, which Decode refuses.
        if (here->second <= 0)
            m_counts.erase(here);
    }
    for (const auto& [key, clients] : added.m_counts)
        m_counts[key] += clients;
}
