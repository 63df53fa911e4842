/*
 * Runs dnsmasq through HostProgram and uses UDP port 53 on the loopback address as the sign of its
 * state: Start() returns true once the port is taken, Stop() waits for it to be free. Both waits
 * poll with a limit of 5 s, so neither can hang a test.
 */
#include "tests/support/DnsServer.h"

#include <QElapsedTimer>
#include <QThread>
#include <QUdpSocket>

namespace {

bool PortTaken()
{
    // The probe must not share the address, or it could bind beside a running server. Its own hold
    // on the port ends with the function.
    QUdpSocket probe;
    return !probe.bind(QHostAddress::LocalHost, 53, QUdpSocket::DontShareAddress);
}

} // namespace

DnsServer::~DnsServer()
{
    Stop();
}

bool DnsServer::Start(const QVector<Srv>& records)
{
    QStringList arguments = {QStringLiteral("-d"), QStringLiteral("--user=root"), QStringLiteral("--group=root"),
        QStringLiteral("--port=53"), QStringLiteral("--listen-address=127.0.0.1"), QStringLiteral("--bind-interfaces"),
        QStringLiteral("--no-resolv"), QStringLiteral("--no-hosts"), QStringLiteral("--pid-file="),
        QStringLiteral("--log-facility=-")};
    // A record {a.test, b.test, 7, 10} becomes --srv-host=a.test,b.test,7,10,0: port, then
    // priority, then a fixed weight of 0.
    for (const Srv& record : records)
        arguments << QStringLiteral("--srv-host=%1,%2,%3,%4,0")
                         .arg(record.name, record.target)
                         .arg(record.port)
                         .arg(record.priority);
    if (!m_program.Start(QStringLiteral("dnsmasq"), arguments))
        return false;
    // Ready once its port is taken.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        if (PortTaken())
            return true;
        QThread::msleep(100);
    }
    return false;
}

void DnsServer::Stop()
{
    m_program.Stop();
    QElapsedTimer timer;
    timer.start();
    while (PortTaken() && timer.elapsed() < 5000)
        QThread::msleep(50);
}
