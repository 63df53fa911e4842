#pragma once

#include <QIcon>
#include <QObject>
#include <QTimer>

class QSystemTrayIcon;

/// Makes a tray icon blink between the program's normal and alarm pictures, once a second.
class IconChanger final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconChanger)

public:
    /// Shows the normal picture on `trayIcon` at once.
    IconChanger(QSystemTrayIcon* trayIcon, QObject* parent);

    /// Starts the blinking; a blink under way goes on undisturbed.
    void StartBlinking();
    /// Stops the blinking on the normal picture.
    void StopBlinking();

    bool IsBlinking() const { return m_timer.isActive(); }
    bool IsShowingNormal() const { return m_showingNormal; }

public slots:
    void OnTimerTimeout();

private:
    QTimer m_timer;
    QIcon m_normalIcon;
    QIcon m_alarmIcon;
    bool m_showingNormal = true;
    QSystemTrayIcon* m_trayIcon;
};
