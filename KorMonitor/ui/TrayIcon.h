#pragma once

#include "KorMonitor/records/CAgentVisibleInfo.h"
#include "KorMonitor/ui/IconChanger.h"

#include <QSet>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVector>

#include <set>

class QAction;
class QMenu;

/// KorMonitor's notification-area icon: its menu, and the alarm when bound Managers are
/// lost (the icon blinks; a balloon names the Managers newly lost once armed).
class TrayIcon final : public QSystemTrayIcon {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    /// `stayOnTopAction` is the main window's own action, shown in this menu as well.
    TrayIcon(QAction* stayOnTopAction, QObject* parent);
    ~TrayIcon() override;

    /// Takes a new Manager list: the lost set, the blinking and the balloon follow it.
    void Update(const QVector<CAgentVisibleInfo>& agents);
    /// Loss balloons are shown only once armed (a few seconds after start).
    void SetArmed(bool armed);
    bool IsArmed() const { return m_armed; }

    /// The display names of the bound Managers now off-line, in ascending order.
    QStringList LostNames() const;
    IconChanger* GetIconChanger() { return &m_iconChanger; }
    QMenu* GetMenu() const { return m_menu; }

signals:
    void RaiseWindowPressed();
    void ClosePressed();
    /// A balloon was shown: the one place the loss message leaves from.
    void BalloonShown(const QString& title, const QString& text);

private slots:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

private:
    void ShowBalloon(const QString& title, const QString& text);

    IconChanger m_iconChanger;
    bool m_armed = false;
    QMenu* m_menu;
    // Ordered by plain code-unit comparison, as QString's operator< compares.
    std::set<QString> m_lost;
};
