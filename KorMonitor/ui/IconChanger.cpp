#include "KorMonitor/ui/IconChanger.h"

#include <QSystemTrayIcon>

IconChanger::IconChanger(QSystemTrayIcon* trayIcon, QObject* parent)
    : QObject(parent)
    , m_timer(this)
    , m_normalIcon(QStringLiteral(":/res/KorMonitor.ico"))
    , m_alarmIcon(QStringLiteral(":/res/KorMonitorAlarm.ico"))
    , m_trayIcon(trayIcon)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &IconChanger::OnTimerTimeout);
    m_trayIcon->setIcon(m_normalIcon);
}

void IconChanger::StartBlinking()
{
    // A Manager list can arrive more often than once a second (several Managers lagging
    // at once); restarting the period on each would stop the blink altogether.
    if (!m_timer.isActive())
        m_timer.start();
}

void IconChanger::StopBlinking()
{
    m_timer.stop();
    m_showingNormal = true;
    m_trayIcon->setIcon(m_normalIcon);
}

void IconChanger::OnTimerTimeout()
{
    m_showingNormal = !m_showingNormal;
    m_trayIcon->setIcon(m_showingNormal ? m_normalIcon : m_alarmIcon);
}
