#pragma once

#include "KorMonitor/records/CClientRecord.h"

#include <QHash>
#include <QString>
#include <QVector>

/// How korquery saw one Manager: where it asked, how the Manager was found, whether it
/// answered, in how long, and with which clients.
struct ManagerReport {
    /// Ways of finding a Manager; a Manager may have been found in several.
    enum Way : unsigned {
        FoundLocal = 1, ///< the shared block of a Manager on this machine
        FoundAnnouncement = 2, ///< an announcement datagram (passive search)
        FoundActive = 4, ///< an answer to the search broadcast (active search)
        FoundDns = 8, ///< a DNS service record
        Bound = 16, ///< bound in the settings or with --bind
        Named = 32, ///< named on the command line (HOST PORT)
    };
    enum class State {
        Answering, ///< the last query answered
        Lagging, ///< the last query failed, but fewer than five polls in a row failed
        Offline, ///< it does not answer
    };

    QString address; ///< host name or dotted address that korquery asked
    quint16 port = 0;
    QString identity; ///< 32 hexadecimal digits; empty when none is known
    unsigned ways = 0;
    bool isLocal = false; ///< the Manager runs on this machine
    State state = State::Offline;
    double querySeconds = -1; ///< the last query's duration; negative when it did not answer
    QString failure; ///< why it did not answer
    QVector<CClientRecord> clients;

    bool Answered() const { return state == State::Answering; }
};

/// What korquery prints: the Managers, and whether it searched for them.
struct Listing {
    QVector<ManagerReport> managers;
    bool discovered = false; ///< the Managers were searched for (--discover)
    bool withClients = false; ///< clients and totals are part of the listing
    QHash<quint32, QString> clientNames; ///< looked-up host names of client addresses (--resolve)
};
