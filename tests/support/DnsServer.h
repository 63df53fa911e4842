#pragma once

// dnsmasq on 127.0.0.1:53 serving SRV records, for tests inside a private namespace whose
// resolver is 127.0.0.1.

#include "tests/support/HostProgram.h"

#include <QString>
#include <QVector>

class DnsServer {
public:
    struct Srv {
        QString name; ///< e.g. _korman._tcp.lab.test
        QString target;
        quint16 port;
        int priority;
    };

    ~DnsServer();
    bool Start(const QVector<Srv>& records);
    /// Returns once its port is free again.
    void Stop();

private:
    HostProgram m_program;
};
