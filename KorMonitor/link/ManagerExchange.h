#pragma once

#include "KorMonitor/records/CClientRecord.h"
#include "common/ManagerIdentity.h"
#include "KorMonitor/net/SocketTypes.h"
#include "KorMonitor/net/TrackedSocket.h"
#include "KorMonitor/link/PayloadBuffer.h"

#include <QString>
#include <QVector>

#include <optional>
#include <vector>

/// The send and receive time-out of every Manager connection, in milliseconds: the
/// connect time-out, the socket send and receive time-outs and the hello's receive time-out.
void SetSendRecvTimeout(int milliseconds);
int GetSendRecvTimeout();

/// How one query exchange ended.
enum class QueryOutcome {
    Answered,
    NoConnection, ///< refused, unreachable, not resolved or timed out
    NoTimeouts, ///< the socket's time-outs could not be set
    RequestNotSent,
    NoHeader, ///< the connection ended or timed out before the 140 header bytes
    NotAReply, ///< wrong magic or a payload length over the limit
    PayloadCut, ///< the connection ended or timed out before the whole payload
    NoIdentity, ///< the reply carries an all-zero identity
};

/// One query of a Manager: connect (to a known address, else to the addresses of its host
/// name), send the request, read the reply and parse its client list. It keeps nothing of
/// the Manager between exchanges but the reply buffer, which it reuses; whoever asks keeps
/// what the exchange brought. Blocks for up to the time-outs: never on the GUI thread.
class ManagerExchange final {
public:
    /// Where to find the Manager: `peer` first when there is one, then each IPv4 address of
    /// `host` (an address text or a name to resolve) with `port`.
    struct Target {
        std::optional<SocketAddressV4> peer;
        QString host;
        quint16 port = 0;
    };

    /// A connection and where it went.
    struct Connection {
        TrackedSocket socket;
        SocketAddressV4 address;
        /// Reached at an address of the host name rather than at `peer`.
        bool byName = false;
    };

    /// What one exchange brought.
    struct Result {
        QueryOutcome outcome = QueryOutcome::NoConnection;
        /// The address connected to through the host name, also when the query then failed.
        std::optional<SocketAddressV4> reachedByName;
        /// The reply's identity, once a whole reply has arrived (Answered or NoIdentity).
        std::optional<ManagerIdentity> identity;
        /// The reply's clients, when answered.
        QVector<CClientRecord> clients;
    };

    ManagerExchange() = default;
    ManagerExchange(const ManagerExchange&) = delete;
    ManagerExchange& operator=(const ManagerExchange&) = delete;

    /// Connects within the time-out; an invalid socket when nothing could be reached, or
    /// at once once ShutdownSockets has been called.
    static Connection Connect(const Target& target);
    /// One whole exchange.
    Result Run(const Target& target);

private:
    /// The IPv4 socket addresses of a host text (an address or a name) with `port`.
    static std::vector<SocketAddressV4> ResolveHost(const QString& host, quint16 port);

    PayloadBuffer m_payload; // reused from one exchange to the next
};
