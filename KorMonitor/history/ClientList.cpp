/*
 * Counts clients by application and user, writes the counts as a compact byte string and works out
 * the difference between two lists. Applying a.Added(b) and a.Removed(b) to a gives b, which lets
 * a list be stored as its change from the one before.
 */
#include "history/ClientList.h"

namespace {

// Writes seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes
// AC 02.
void PutNumber(QByteArray* bytes, quint64 value)
{
    while (value >= 0x80) {
        bytes->append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    bytes->append(char(value));
}

bool TakeNumber(const QByteArray& bytes, int* at, quint64* value)
{
    *value = 0;
    // A number has ten bytes at most (shifts 0 to 63). Bytes that end early or run longer make it
    // fail.
    for (int shift = 0; shift < 64; shift += 7) {
        if (*at >= bytes.size())
            return false;
        const auto byte = quint8(bytes.at((*at)++));
        *value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

} // namespace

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
        // The map is sorted, so steps are small and mostly take one byte. (3,5) with 1 client,
        // (3,9) with 2 and (4,2) with 1 become 3 5 0, 0 4 1, 1 2 0.
        const qint64 applicationStep = key.first - application;
        if (applicationStep != 0)
            user = 0;
        PutNumber(&bytes, quint64(applicationStep));
        PutNumber(&bytes, quint64(key.second - user));
        PutNumber(&bytes, quint64(clients - 1));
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
        // One is added to the count below and the sum has to fit an int. After a failure the list
        // holds the entries read so far.
        if (!TakeNumber(bytes, &at, &applicationStep) || !TakeNumber(bytes, &at, &userStep)
            || !TakeNumber(bytes, &at, &clients) || clients >= 0x7FFFFFFF)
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
        // Only positive differences are entered, as Encode() stores each count less one.
        if (clients > before)
            added.m_counts.emplace(key, clients - before);
    }
    return added;
}

ClientList ClientList::Removed(const ClientList& next) const
{
    return next.Added(*this);
}

void ClientList::Apply(const ClientList& added, const ClientList& removed)
{
    for (const auto& [key, clients] : removed.m_counts) {
        const auto here = m_counts.find(key);
        if (here == m_counts.end())
            continue;
        here->second -= clients;
        // An entry without clients has to go, or equal lists would compare as different and
        // IsEmpty() would be false.
        if (here->second <= 0)
            m_counts.erase(here);
    }
    for (const auto& [key, clients] : added.m_counts)
        m_counts[key] += clients;
}
