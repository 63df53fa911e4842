#include "KorMonitor/discovery/AbortableQHostInfo.h"

#include <QHostAddress>
#include <QStringList>

AbortableQHostInfo::AbortableQHostInfo(const QString& localDomain)
    : m_localDomain(localDomain)
{
}

AbortableQHostInfo::~AbortableQHostInfo()
{
    Abort();
}

bool AbortableQHostInfo::RegisterWaiter(std::promise<QString>* promise, const QString& address, Want want)
{
    std::lock_guard<std::mutex> lock(m_promisesMutex);
    if (m_refusing > 0)
        return false;
    m_waiting.insert(promise, Waiter {address, want});
    return true;
}

void AbortableQHostInfo::BeginRefusing()
{
    {
        // Counted before aborting: a waiter that registers earlier is released by Abort, a later
        // one is turned away.
        std::lock_guard<std::mutex> lock(m_promisesMutex);
        ++m_refusing;
    }
    Abort();
}

void AbortableQHostInfo::EndRefusing()
{
    std::lock_guard<std::mutex> lock(m_promisesMutex);
    if (m_refusing > 0)
        --m_refusing;
}

void AbortableQHostInfo::Abort()
{
    // Both tables are fulfilled and cleared under one lock, since setting a promise twice throws.
    std::lock_guard<std::mutex> lock(m_promisesMutex);
    for (auto it = m_promises.cbegin(); it != m_promises.cend(); ++it) {
        QHostInfo::abortHostLookup(it.key());
        it.value().promise->set_value(QString());
    }
    m_promises.clear();
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it)
        it.key()->set_value(QString());
    m_waiting.clear();
}

QString AbortableQHostInfo::ShortenHostName(const QString& hostName, const QString& domain)
{
    if (domain.isEmpty() || hostName.size() <= domain.size())
        return hostName;
    // Example: "pc1.lab.test" with domain "lab.test" gives 12 - 8 - 1 = 3, the place of the dot,
    // and leaves "pc1".
    const int dot = hostName.size() - domain.size() - 1;
    if (hostName.at(dot) != QLatin1Char('.') || !hostName.endsWith(domain, Qt::CaseSensitive))
        return hostName;
    return hostName.left(dot);
}

void AbortableQHostInfo::LookupWithPromise(QString address, std::promise<QString>* promise)
{
    // Held until the id is recorded, so that Abort finds the waiter in one table or the other.
    std::lock_guard<std::mutex> lock(m_promisesMutex);
    // An aborted waiter has been released and its promise may be gone: only the pointer
    // value is compared, and the address guards against a new waiter at the same place.
    const auto waiting = m_waiting.constFind(promise);
    if (waiting == m_waiting.cend() || waiting.value().address != address)
        return;
    const Want want = waiting.value().want;
    m_waiting.erase(waiting);
    // The result is delivered on this thread, so it cannot arrive before it is recorded.
    const int id = QHostInfo::lookupHost(address, this, &AbortableQHostInfo::OnLookupCompleted);
    m_promises.insert(id, Pending {promise, want});
}

void AbortableQHostInfo::LookupWithSignal(QString address)
{
    QHostInfo::lookupHost(address, this, &AbortableQHostInfo::OnLookupCompleted);
}

void AbortableQHostInfo::OnLookupCompleted(QHostInfo info)
{
    Pending pending;
    {
        std::lock_guard<std::mutex> lock(m_promisesMutex);
        // Taking the entry out keeps a later Abort from fulfilling it again. An unknown id yields
        // a null promise, which sends look-ups from LookupWithSignal on to the signal below.
        pending = m_promises.take(info.lookupId());
    }
    const QList<QHostAddress> addresses = info.addresses();
    if (pending.promise && pending.want == Want::Addresses) {
        QStringList texts;
        if (info.error() == QHostInfo::NoError) {
            for (const QHostAddress& address : addresses) {
                if (address.protocol() == QAbstractSocket::IPv4Protocol)
                    texts << address.toString();
            }
        }
        // Set even after an error, with an empty text, because the waiter blocks until it has a
        // value.
        pending.promise->set_value(texts.join(QLatin1Char(' ')));
        return;
    }
    const QString name
        = info.error() == QHostInfo::NoError ? ShortenHostName(info.hostName(), m_localDomain) : QString();
    if (pending.promise) {
        pending.promise->set_value(name);
        return;
    }
    bool isIPv4 = false;
    const quint32 address = addresses.isEmpty() ? 0 : addresses.first().toIPv4Address(&isIPv4);
    emit Completed(isIPv4 ? address : 0, name);
}
