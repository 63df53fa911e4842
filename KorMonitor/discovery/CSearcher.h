#pragma once

#include "KorMonitor/discovery/ActiveSearchListener.h"
#include "KorMonitor/settings/SearchSettings.h"

#include <QByteArray>
#include <QDnsLookup>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <future>

/// KorMonitor's search for Managers: in a repeating cycle the local search (the shared
/// block), the DNS search, the active search (a broadcast answered over TCP) and the
/// passive search (announcements). Every find is reported; nothing is filtered here.
class CSearcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CSearcher)

public:
    /// `localDomain`: the DNS domain the search name ends in (the system's by default).
    explicit CSearcher(const QString& localDomain = DefaultDomain());
    ~CSearcher() override;

    static QString DefaultDomain();

    void SetSearchSettings(const SearchSettings& settings);
    SearchSettings GetSearchSettings() const { return m_settings; }
    void StartSearching();
    void StopSearching();

    /// For tests and diagnostics.
    quint16 ListenerPort() const { return m_listener.serverPort(); }
    bool PassiveBound() const { return m_udpSocket.state() == QAbstractSocket::BoundState; }
    quint16 PassivePort() const { return m_udpSocket.localPort(); }
    int TimerInterval() const { return m_timer.interval(); }
    bool TimerActive() const { return m_timer.isActive(); }
    QString DnsName() const { return m_dnsLookup.name(); }

signals:
    void FoundManagerByActive(qlonglong socket, uint addr, ushort port);
    void FoundManagerByPassive(QByteArray guid, uint addr, ushort port);
    void FoundLocalManager(QByteArray guid, ushort port);
    void FoundManagerByDns(QString target, ushort port);
    void SystemError(uint error);
    void UdpPortUnavailableError();

public slots:
    void Search();

private slots:
    void OnUdpDatagramReceived();
    void OnDnsFinished();

private:
    static bool StillRunning(const std::future<void>& task);
    /// The task on a thread of its own; an empty future when no thread could be started.
    static std::future<void> StartTask(std::function<void()> task);
    void LookupLocalManager();

    SearchSettings m_settings;
    QTimer m_timer;
    ActiveSearchListener m_listener;
    QUdpSocket m_udpSocket;
    QDnsLookup m_dnsLookup;
    bool m_dnsInFlight = false;
    std::future<void> m_activeTask;
    std::future<void> m_localTask;
    bool m_stopped = false;
};
