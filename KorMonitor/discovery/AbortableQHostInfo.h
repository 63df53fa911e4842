#pragma once

#include <QHash>
#include <QHostInfo>
#include <QObject>
#include <QString>

#include <future>
#include <mutex>

/// Reverse host look-ups on the thread this object lives on. A look-up either fulfils a
/// promise that another thread waits for, or reports its result by the Completed signal.
/// Every look-up a thread waits for can be aborted, so that no thread stays blocked.
class AbortableQHostInfo final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AbortableQHostInfo)

public:
    /// `localDomain` is cut off the end of the names found (".lab.test" off "pc1.lab.test").
    explicit AbortableQHostInfo(const QString& localDomain);
    ~AbortableQHostInfo() override;

    /// What a waiting thread wants from its look-up.
    enum class Want {
        Name, ///< the host name of an address
        Addresses, ///< the IPv4 addresses of a name, as dotted texts separated by spaces
    };

    /// Enters a promise that a queued LookupWithPromise call for `address` will serve, so
    /// that Abort() also releases a waiter whose call has not arrived yet. False while
    /// waits are refused: the caller must not wait.
    bool RegisterWaiter(std::promise<QString>* promise, const QString& address, Want want = Want::Name);
    /// Ends every look-up that a thread waits for: their promises get an empty text.
    void Abort();
    /// Aborts, and refuses new waits until EndRefusing(): a thread that comes late to a
    /// teardown is answered at once instead of waiting for the resolver.
    void BeginRefusing();
    void EndRefusing();

    /// `hostName` without ".domain" at its end (case-sensitive); unchanged otherwise.
    static QString ShortenHostName(const QString& hostName, const QString& domain);

signals:
    void Completed(uint address, QString name);

public slots:
    void LookupWithPromise(QString address, std::promise<QString>* promise);
    void LookupWithSignal(QString address);

private slots:
    void OnLookupCompleted(QHostInfo info);

private:
    const QString m_localDomain;
    struct Waiter {
        QString address;
        Want want = Want::Name;
    };
    struct Pending {
        std::promise<QString>* promise = nullptr;
        Want want = Want::Name;
    };

    std::mutex m_promisesMutex;
    QHash<int, Pending> m_promises;
    // Waiters whose LookupWithPromise call is still queued, with what they asked for.
    QHash<std::promise<QString>*, Waiter> m_waiting;
    int m_refusing = 0; // BeginRefusing() calls not yet ended
};
