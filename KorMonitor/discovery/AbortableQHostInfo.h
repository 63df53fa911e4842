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

    /// Enters a promise that a queued LookupWithPromise call for `address` will serve, so
    /// that Abort() also releases a waiter whose call has not arrived yet.
    void RegisterWaiter(std::promise<QString>* promise, const QString& address);
    /// Ends every look-up that a thread waits for: their promises get an empty text.
    void Abort();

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
    std::mutex m_promisesMutex;
    QHash<int, std::promise<QString>*> m_promises;
    // Waiters whose LookupWithPromise call is still queued, with the address they asked for.
    QHash<std::promise<QString>*, QString> m_waiting;
};
