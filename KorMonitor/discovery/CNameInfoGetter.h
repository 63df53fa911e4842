#pragma once

#include "KorMonitor/discovery/AbortableQHostInfo.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QVector>

#include <atomic>
#include <mutex>

/// Host names for addresses: client names looked up in the background and cached for
/// the run, and Manager names looked up while the asking worker thread waits.
class CNameInfoGetter final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CNameInfoGetter)

public:
    /// The process-wide object, created on first use with the system's DNS domain, and
    /// destroyed with the application object (or by DestroyInstance()).
    static CNameInfoGetter* instance();
    static void DestroyInstance();

    /// A separate object; tests give it the local domain name to shorten with.
    explicit CNameInfoGetter(const QString& localDomain);
    ~CNameInfoGetter() override;

    /// Switches client name resolution on or off; off hides the cache without clearing it.
    void SetResolve(bool on);
    bool IsResolving() const { return m_resolve.load(); }
    /// Starts a look-up of a client address (host order) unless it is cached or under way.
    void RequestName(quint32 address);
    /// The cached name of a client address (host order), or an empty text. Never waits.
    QString GetName(quint32 address) const;
    /// The host name of an address, waiting for the look-up; empty when it failed or was
    /// aborted. Never call it on the GUI thread.
    QString LookupNow(const QHostAddress& address);
    /// The IPv4 addresses (host order) of a host name, waiting for the look-up; empty when
    /// it failed or was aborted. Never call it on the GUI thread.
    QVector<quint32> ResolveNow(const QString& hostName);
    /// Releases every thread that waits in LookupNow or ResolveNow.
    void AbortPending();
    /// Aborts, and answers every later LookupNow and ResolveNow at once with nothing until
    /// EndRefusing(): for a teardown that must not wait for the resolver.
    void BeginRefusing();
    void EndRefusing();

    /// Limits: client names kept (the cache starts afresh when full) and client look-ups
    /// under way at once (further requests are made again by the next poll).
    static constexpr int kMaxCachedNames = 65536;
    static constexpr int kMaxPendingNames = 256;

signals:
    /// A client look-up has completed (with a name or without one).
    void NameLookedUp(uint address);

public slots:
    void OnLookupCompleted(uint address, QString name);

private:
    QHash<quint32, QString> m_names;
    mutable std::mutex m_namesMutex;
    QSet<quint32> m_pending;
    std::mutex m_pendingMutex;
    std::atomic<bool> m_resolve {false};
    QThread m_thread;
    AbortableQHostInfo* m_hostInfo;
};
