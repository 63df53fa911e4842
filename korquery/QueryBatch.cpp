#include "korquery/QueryBatch.h"

#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/net/SocketLayer.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

QueryResult QueryOne(const QueryTarget& target)
{
    QueryResult result;
    ManagerExchange exchange;
    QElapsedTimer timer;
    // The clock covers the whole exchange, and is read before the outcome is looked at, so failed
    // queries have a duration too.
    timer.start();
    ManagerExchange::Result exchanged = exchange.Run({std::nullopt, target.host, target.port});
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.outcome = exchanged.outcome;
    if (result.Answered()) {
        result.identity = QString::fromStdString(IdentityToHex(*exchanged.identity));
        result.clients = std::move(exchanged.clients);
    }
    return result;
}

} // namespace

QVector<QueryResult> QueryBatch::Run(const QVector<QueryTarget>& targets)
{
    const int count = targets.size();
    QVector<QueryResult> results(count);
    // vector<bool> packs its flags into shared words, so even writes to different indexes need the
    // mutex.
    std::vector<bool> finished(std::size_t(count), false);
    std::mutex mutex;
    std::condition_variable allDone;
    int done = 0;
    std::atomic<int> next {0};
    auto work = [&] {
        for (;;) {
            // The atomic increment gives each index to one thread only. The counter may run past
            // count, once for each worker that finds nothing left.
            const int index = next++;
            if (index >= count)
                return;
            // The query runs without the lock, which is taken only to store the result; otherwise
            // the queries would wait for each other.
            QueryResult result = QueryOne(targets.at(index));
            std::lock_guard<std::mutex> lock(mutex);
            results[index] = std::move(result);
            finished[std::size_t(index)] = true;
            if (++done == count)
                allDone.notify_all();
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < std::min(count, kMaxThreads); ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer threads: the started ones take the rest
        }
    }
    // This also runs for an empty list of targets; it returns at once, and the wait below ends
    // immediately because 0 equals 0.
    if (threads.empty())
        work(); // not even one thread: one query after the other, here

    // With a time-out of 5000 ms the wait ends after 6000 ms. There is one deadline for the whole
    // batch, so targets still queued behind the first 64 share it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GetSendRecvTimeout() + 1000);
    bool late = false;
    std::vector<bool> underWay; // when the time ran out
    {
        std::unique_lock<std::mutex> lock(mutex);
        late = !allDone.wait_until(lock, deadline, [&] { return done == count; });
        // Recorded before the sockets are shut down: afterwards every query ends, and the flags
        // would no longer tell which ones were cut short.
        for (bool ended : finished)
            underWay.push_back(!ended);
    }
    if (late) {
        ShutdownSockets(); // every blocked connect, send and receive ends at once
        CNameInfoGetter::instance()->BeginRefusing(); // and so does every name look-up
    }
    // The workers use this function's locals, so they must be gone before it returns, and before
    // look-ups are allowed again.
    for (std::thread& thread : threads)
        thread.join();
    if (late)
        CNameInfoGetter::instance()->EndRefusing();
    for (int i = 0; late && i < count; ++i) {
        // A query may still succeed between the snapshot and the shutdown; it then keeps its
        // answer.
        if (underWay[std::size_t(i)] && !results.at(i).Answered())
            results[i].gaveUp = true;
    }
    return results;
}

QString QueryBatch::Reason(const QueryResult& result, const QString& target)
{
    // Tested first, since the outcome of a query that was cut off merely reflects the closed
    // socket.
    if (result.gaveUp)
        return QStringLiteral("%1 did not answer within the time-out").arg(target);
    switch (result.outcome) {
    case QueryOutcome::NoConnection:
        return QStringLiteral("no connection to %1 (not resolved, refused, unreachable or timed out)").arg(target);
    case QueryOutcome::NoTimeouts:
        return QStringLiteral("the connection's time-outs could not be set");
    case QueryOutcome::RequestNotSent:
        return QStringLiteral("the request could not be sent to %1").arg(target);
    case QueryOutcome::NoHeader:
        return QStringLiteral("%1 closed the connection or timed out before replying").arg(target);
    case QueryOutcome::NotAReply:
        return QStringLiteral("%1 did not answer as a Manager (wrong reply header or oversized reply)").arg(target);
    case QueryOutcome::PayloadCut:
        return QStringLiteral("the reply from %1 ended or timed out before it was complete").arg(target);
    case QueryOutcome::NoIdentity:
        return QStringLiteral("the reply from %1 carries no Manager identity").arg(target);
    case QueryOutcome::Answered:
        break;
    }
    return QString();
}
