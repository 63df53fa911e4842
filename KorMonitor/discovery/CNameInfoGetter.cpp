#include "KorMonitor/discovery/CNameInfoGetter.h"

#include "KorMonitor/records/CachedHostNames.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

Q_DECLARE_METATYPE(std::promise<QString>*)

namespace {

std::mutex g_instanceMutex;
std::atomic<CNameInfoGetter*> g_instance {nullptr};

// What the client records ask for their display names.
QString CachedName(quint32 address)
{
    CNameInfoGetter* getter = g_instance.load(std::memory_order_acquire);
    return getter ? getter->GetName(address) : QString();
}

} // namespace

CNameInfoGetter* CNameInfoGetter::instance()
{
    // Asked once per client record: no lock once the object exists.
    if (CNameInfoGetter* existing = g_instance.load(std::memory_order_acquire))
        return existing;
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance.load()) {
        auto* getter = new CNameInfoGetter(QHostInfo::localDomainName());
        // Completed look-ups are delivered to the thread the object lives in: make that the
        // application's thread, which runs an event loop, even when a worker asked first.
        if (QCoreApplication* application = QCoreApplication::instance())
            getter->moveToThread(application->thread());
        g_instance.store(getter, std::memory_order_release);
        CachedHostNames::SetLookup(&CachedName);
        qAddPostRoutine(&CNameInfoGetter::DestroyInstance);
    }
    return g_instance.load();
}

void CNameInfoGetter::DestroyInstance()
{
    CNameInfoGetter* getter = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        getter = g_instance.exchange(nullptr);
        CachedHostNames::SetLookup(nullptr);
    }
    delete getter;
}

CNameInfoGetter::CNameInfoGetter(const QString& localDomain)
    : m_hostInfo(new AbortableQHostInfo(localDomain))
{
    qRegisterMetaType<std::promise<QString>*>("std::promise<QString>*");
    // It has no parent, because Qt does not move an object with a parent to another thread; the
    // destructor therefore deletes it by hand.
    m_hostInfo->moveToThread(&m_thread);
    connect(m_hostInfo, &AbortableQHostInfo::Completed, this, &CNameInfoGetter::OnLookupCompleted);
    m_thread.setObjectName(QStringLiteral("Name look-up"));
    m_thread.start();
}

CNameInfoGetter::~CNameInfoGetter()
{
    AbortPending();
    m_thread.quit();
    m_thread.wait();
    // Waiters whose calls never reached the thread are released here.
    AbortPending();
    // Deleted only after the thread has ended, so none of its slots can still be running.
    delete m_hostInfo;
}

void CNameInfoGetter::SetResolve(bool on)
{
    // Switching off stops new requests and makes GetName answer empty, but the cached names stay
    // for when it is switched on again.
    m_resolve.store(on);
}

void CNameInfoGetter::RequestName(quint32 address)
{
    if (address == 0 || !m_resolve.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_namesMutex);
        // An empty name counts as cached too, so an address without a name is not asked for again.
        if (m_names.contains(address))
            return;
    }
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // A Manager that reports thousands of new addresses cannot queue thousands of
        // look-ups: the rest are asked for again at the next poll.
        if (m_pending.contains(address) || m_pending.size() >= kMaxPendingNames)
            return;
        m_pending.insert(address);
    }
    const QString text = QHostAddress(address).toString();
    AbortableQHostInfo* hostInfo = m_hostInfo;
    QMetaObject::invokeMethod(
        hostInfo, [hostInfo, text] { hostInfo->LookupWithSignal(text); }, Qt::QueuedConnection);
}

QString CNameInfoGetter::GetName(quint32 address) const
{
    if (address == 0 || !m_resolve.load())
        return QString();
    std::lock_guard<std::mutex> lock(m_namesMutex);
    return m_names.value(address);
}

QString CNameInfoGetter::LookupNow(const QHostAddress& address)
{
    // The promise lives on this stack, so the method must not leave before it is fulfilled or its
    // registration refused. Calling this on the look-up thread would block the very thread that
    // has to answer.
    std::promise<QString> promise;
    std::future<QString> future = promise.get_future();
    const QString text = address.toString();
    AbortableQHostInfo* hostInfo = m_hostInfo;
    if (!hostInfo->RegisterWaiter(&promise, text))
        return QString();
    std::promise<QString>* slot = &promise;
    QMetaObject::invokeMethod(
        hostInfo, [hostInfo, text, slot] { hostInfo->LookupWithPromise(text, slot); }, Qt::QueuedConnection);
    return future.get();
}

QVector<quint32> CNameInfoGetter::ResolveNow(const QString& hostName)
{
    std::promise<QString> promise;
    std::future<QString> future = promise.get_future();
    AbortableQHostInfo* hostInfo = m_hostInfo;
    // Registered before the call is queued, so that an abort in between still releases this
    // thread.
    if (!hostInfo->RegisterWaiter(&promise, hostName, AbortableQHostInfo::Want::Addresses))
        return {};
    std::promise<QString>* slot = &promise;
    QMetaObject::invokeMethod(
        hostInfo, [hostInfo, hostName, slot] { hostInfo->LookupWithPromise(hostName, slot); }, Qt::QueuedConnection);
    QVector<quint32> addresses;
    for (const QString& text : future.get().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool isIPv4 = false;
        const quint32 address = QHostAddress(text).toIPv4Address(&isIPv4);
        if (isIPv4)
            addresses.append(address);
    }
    return addresses;
}

void CNameInfoGetter::AbortPending()
{
    m_hostInfo->Abort();
}

void CNameInfoGetter::BeginRefusing()
{
    m_hostInfo->BeginRefusing();
}

void CNameInfoGetter::EndRefusing()
{
    m_hostInfo->EndRefusing();
}

void CNameInfoGetter::OnLookupCompleted(uint address, QString name)
{
    {
        std::lock_guard<std::mutex> lock(m_namesMutex);
        // Bounded: when full, the cache starts afresh and names are looked up again.
        if (m_names.size() >= kMaxCachedNames)
            m_names.clear();
        if (!m_names.contains(address))
            m_names.insert(address, name);
    }
    {
        // Removed after the name is stored: in the other order, a request between the two steps
        // would find the address in neither table and queue it again.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pending.remove(address);
    }
    emit NameLookedUp(address);
}
