#include "KorMonitor/ui/TrayIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

TrayIcon::TrayIcon(QAction* stayOnTopAction, QObject* parent)
    : QSystemTrayIcon(parent)
    , m_iconChanger(this, this)
    , m_menu(new QMenu)
{
    QAction* raiseAction = m_menu->addAction(QCoreApplication::applicationName());
    connect(raiseAction, &QAction::triggered, this, &TrayIcon::RaiseWindowPressed);
    m_menu->addSeparator();
    if (stayOnTopAction != nullptr)
        m_menu->addAction(stayOnTopAction);
    QAction* exitAction = m_menu->addAction(QStringLiteral("&Выход"));
    exitAction->setObjectName(QStringLiteral("m_exitAction"));
    connect(exitAction, &QAction::triggered, this, &TrayIcon::ClosePressed);

    setContextMenu(m_menu);
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
    setToolTip(QCoreApplication::applicationName());
    show();
}

TrayIcon::~TrayIcon()
{
    // setContextMenu does not take ownership and the menu has no parent, so it must be deleted
    // here. The shared stay-on-top action is not owned by the menu and outlives it.
    delete m_menu;
}

void TrayIcon::Update(const QVector<CAgentVisibleInfo>& agents)
{
    // A bound Manager just added (or whose address changed) starts off-line: it counts as
    // lost once a query has failed, and a loss is announced only for a Manager that had
    // answered since, so that neither its first moments nor a Manager never reached raise
    // a false "connection lost".
    std::set<QString> lost;
    std::set<QString> announced;
    for (const CAgentVisibleInfo& agent : agents) {
        if (agent.IsBound() && !agent.IsOnline() && agent.HasBeenQueried()) {
            lost.insert(agent.GetVisibleName());
            if (agent.HasAnswered())
                announced.insert(agent.GetVisibleName());
        }
    }
    QStringList newlyLost;
    for (const QString& name : lost) {
        if (m_lost.count(name) == 0 && announced.count(name) != 0)
            newlyLost.append(QString(QLatin1Char('"') + name + QLatin1Char('"')));
    }
    // Replaced only after the comparison above, which needs the previous set. This happens even
    // while not armed, so a loss seen before arming gets no balloon later unless the name leaves
    // the set and comes back.
    m_lost = std::move(lost);

    if (m_lost.empty())
        m_iconChanger.StopBlinking();
    else
        m_iconChanger.StartBlinking();

    if (m_armed && !newlyLost.isEmpty()) {
        ShowBalloon(QStringLiteral("Потеря связи"),
            QStringLiteral("Потеряна связь с Менеджером(-ами) защиты %1.").arg(newlyLost.join(QStringLiteral(", "))));
    }
}

void TrayIcon::SetArmed(bool armed)
{
    m_armed = armed;
}

QStringList TrayIcon::LostNames() const
{
    QStringList names;
    for (const QString& name : m_lost)
        names.append(name);
    return names;
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        emit RaiseWindowPressed();
}

void TrayIcon::ShowBalloon(const QString& title, const QString& text)
{
    showMessage(title, text, QSystemTrayIcon::Warning, 10000);
    emit BalloonShown(title, text);
}
