#pragma once

#include "KorMonitor/records/CClientRecord.h"
#include "KorMonitor/link/ManagerExchange.h"

#include <QString>
#include <QVector>

/// One Manager to ask: a host name or dotted address, and a TCP port.
struct QueryTarget {
    QString host;
    quint16 port = 0;
};

/// How one query of a batch ended.
struct QueryResult {
    QueryOutcome outcome = QueryOutcome::NoConnection;
    bool gaveUp = false; ///< still under way when the batch's time ran out
    double seconds = -1; ///< how long the query took (also when it failed)
    QString identity; ///< the Manager's identity in hexadecimal, when it answered
    QVector<CClientRecord> clients;

    bool Answered() const { return outcome == QueryOutcome::Answered; }
};

/// Queries several Managers at once, each once, and gives up on what is still under way
/// one second after the send and receive time-out (GetSendRecvTimeout), so that a batch
/// never takes much longer than one time-out. Giving up closes every socket of the process
/// (ShutdownSockets): a batch is the last network work of the program.
class QueryBatch final {
public:
    static constexpr int kMaxThreads = 64;

    static QVector<QueryResult> Run(const QVector<QueryTarget>& targets);
    /// One line saying why a query of `target` ("host:port") failed.
    static QString Reason(const QueryResult& result, const QString& target);
};
