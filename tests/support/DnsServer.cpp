#include "DnsServer.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QUdpSocket>

DnsServer::~DnsServer()
{
    Stop();
}

bool DnsServer::Start(const QVector<Srv>& records)
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("dnsmasq"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("dnsmasq"), {QStringLiteral("/usr/sbin")});
    if (program.isEmpty())
        return false;
    QStringList arguments = {QStringLiteral("-d"), QStringLiteral("--user=root"), QStringLiteral("--group=root"),
                             QStringLiteral("--port=53"), QStringLiteral("--listen-address=127.0.0.1"),
                             QStringLiteral("--bind-interfaces"), QStringLiteral("--no-resolv"),
                             QStringLiteral("--no-hosts"), QStringLiteral("--pid-file="),
                             QStringLiteral("--log-facility=-")};
    for (const Srv& record : records)
        arguments << QStringLiteral("--srv-host=%1,%2,%3,%4,0")
                         .arg(record.name, record.target)
                         .arg(record.port)
                         .arg(record.priority);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    // Ready once its port is taken.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress::LocalHost, 53, QUdpSocket::DontShareAddress))
            return true;
        probe.close();
        m_process.waitForReadyRead(100);
    }
    return false;
}

void DnsServer::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(2000);
}
