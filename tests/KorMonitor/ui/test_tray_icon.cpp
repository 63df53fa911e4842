/*
 * Feeds lists of Managers to a tray icon and checks what comes out: the lost names, the blinking
 * picture and the balloon messages. Short helpers build Managers in a chosen state, and each test
 * passes them to Update, where the difference between one list and the next decides what is
 * announced. Balloons are counted through a signal spy, so no one has to look at the screen.
 * Losses are announced only after SetArmed(true), while the blinking works without it.
 */
#include "KorMonitor/ui/IconChanger.h"
#include "KorMonitor/ui/TrayIcon.h"
#include "tests/support/Mnemonics.h"
#include "tests/support/MonitorTestMain.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// A bound Manager on-line or lost, or a found one.
CAgentVisibleInfo Bound(const QString& name, bool online)
{
    // The fifth argument makes the Manager bound and the last one makes it on-line; Found differs
    // from this only in the fifth. With no SetHistory call, an off-line Manager built here counts
    // as one whose connection was lost.
    return CAgentVisibleInfo(name, name, 3185, ManagerIdentity {}, true, false, false, online);
}

CAgentVisibleInfo Found(const QString& name, bool online)
{
    return CAgentVisibleInfo(name, name, 3185, ManagerIdentity {}, false, false, false, online);
}

// A bound Manager that has not been heard from since it was listed: no query has ended
// yet, or queries ended without an answer.
CAgentVisibleInfo Fresh(const QString& name, bool queried)
{
    // Starts from the off-line bound Manager, then overwrites its history. That history is all
    // that separates "never answered" from "lost" in these tests.
    CAgentVisibleInfo agent = Bound(name, false);
    // The second flag stays false and the time is a null QDateTime, so only the first flag varies:
    // whether a query has already ended.
    agent.SetHistory(queried, false, QDateTime());
    return agent;
}

} // namespace

// Qt Test runs the private slots as tests, except init and cleanup, which it calls before and
// after each one. No test therefore sees the armed state or remembered losses of another.
class TestTrayIcon : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuEntries();
    void clickRaisesAndExitCloses();
    void lostBeforeArmedBlinksWithoutBalloon();
    void twoLostInOneUpdateMakeOneBalloon();
    void lostBackLostMakesSecondBalloon();
    void stayingLostMakesOneBalloon();
    void lastBackStopsOnNormalPicture();
    void foundManagerChangesNothing();
    void newBoundManagerIsNoFalseAlarm();
    void blinkAlternatesPictures();
    void updatesDoNotHoldUpTheBlink();

private:
    // Owned here, while the tray gets just a raw pointer, so the action has to be created before
    // the tray and outlive it.
    std::unique_ptr<QAction> m_overlap;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<QSignalSpy> m_balloons;
};

void TestTrayIcon::init()
{
    m_overlap = std::make_unique<QAction>(QStringLiteral("Поверх остальных окон"));
    m_overlap->setCheckable(true);
    // A new tray starts unarmed, so a test that expects balloons must call SetArmed(true) itself.
    m_tray = std::make_unique<TrayIcon>(m_overlap.get(), nullptr);
    m_balloons = std::make_unique<QSignalSpy>(m_tray.get(), &TrayIcon::BalloonShown);
}

void TestTrayIcon::cleanup()
{
    // Reverse order of init: the spy goes before the tray it listens to, and the tray before the
    // action shown in its menu.
    m_balloons.reset();
    m_tray.reset();
    m_overlap.reset();
}

void TestTrayIcon::newBoundManagerIsNoFalseAlarm()
{
    m_tray->SetArmed(true);
    // Just added: off-line until its first answer, which is no loss at all.
    m_tray->Update({Fresh(QStringLiteral("Новый"), false)});
    QVERIFY(m_tray->LostNames().isEmpty());
    QVERIFY(!m_tray->GetIconChanger()->IsBlinking());
    QCOMPARE(m_balloons->count(), 0);
    // Its first query failed: it is not reachable, and the icon says so, but no connection
    // was lost.
    m_tray->Update({Fresh(QStringLiteral("Новый"), true)});
    // Being listed as lost and being announced are separate: one ended query without an answer is
    // enough for the name and the blinking, but not for a balloon.
    QCOMPARE(m_tray->LostNames(), QStringList({QStringLiteral("Новый")}));
    QVERIFY(m_tray->GetIconChanger()->IsBlinking());
    QCOMPARE(m_balloons->count(), 0);
    // It answers, then is lost: that is announced.
    m_tray->Update({Bound(QStringLiteral("Новый"), true)});
    QVERIFY(!m_tray->GetIconChanger()->IsBlinking());
    m_tray->Update({Bound(QStringLiteral("Новый"), false)});
    QCOMPARE(m_balloons->count(), 1);
    // Argument 0 of the signal is the title and argument 1 the text.
    QCOMPARE(m_balloons->at(0).at(1).toString(), QStringLiteral("Потеряна связь с Менеджером(-ами) защиты \"Новый\"."));
}

void TestTrayIcon::menuEntries()
{
    QVERIFY(m_tray->isVisible());
    QVERIFY(!m_tray->icon().isNull());
    QCOMPARE(m_tray->contextMenu(), m_tray->GetMenu());
    QStringList entries;
    // Separators become "-" and mnemonic marks are removed, so the comparison covers order and
    // wording but not the choice of shortcut letters.
    for (QAction* action : m_tray->GetMenu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : WithoutMnemonic(action->text()));
    QCOMPARE(entries,
        QStringList({QStringLiteral("Монитор защиты Korvan"), QStringLiteral("-"),
            QStringLiteral("Поверх остальных окон"), QStringLiteral("Выход")}));
    // The window's own action: one check mark for both menus.
    QCOMPARE(m_tray->GetMenu()->actions().at(2), m_overlap.get());
}

void TestTrayIcon::clickRaisesAndExitCloses()
{
    QSignalSpy raise(m_tray.get(), &TrayIcon::RaiseWindowPressed);
    QSignalSpy close(m_tray.get(), &TrayIcon::ClosePressed);
    // The signal is emitted by hand, which stands in for a real click on the system tray.
    emit m_tray->activated(QSystemTrayIcon::Trigger);
    QCOMPARE(raise.count(), 1);
    // Neither of these reasons may raise the window, so the count has to stay at 1.
    emit m_tray->activated(QSystemTrayIcon::Context);
    emit m_tray->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(raise.count(), 1);
    m_tray->GetMenu()->actions().at(0)->trigger();
    QCOMPARE(raise.count(), 2);
    QCOMPARE(close.count(), 0);
    // The separator takes index 1, which puts the exit entry at index 3.
    m_tray->GetMenu()->actions().at(3)->trigger();
    QCOMPARE(close.count(), 1);
}

void TestTrayIcon::lostBeforeArmedBlinksWithoutBalloon()
{
    QVERIFY(!m_tray->IsArmed());
    m_tray->Update({Bound(QStringLiteral("Office"), false), Bound(QStringLiteral("Lab"), true)});
    QVERIFY(m_tray->GetIconChanger()->IsBlinking());
    QCOMPARE(m_tray->LostNames(), QStringList({QStringLiteral("Office")}));
    QCOMPARE(m_balloons->count(), 0);
    // Arming later does not report a loss that happened before.
    m_tray->SetArmed(true);
    // Office was already recorded as lost while unarmed, so the same list again is no new loss.
    m_tray->Update({Bound(QStringLiteral("Office"), false), Bound(QStringLiteral("Lab"), true)});
    QCOMPARE(m_balloons->count(), 0);
    QVERIFY(m_tray->GetIconChanger()->IsBlinking());
}

void TestTrayIcon::twoLostInOneUpdateMakeOneBalloon()
{
    m_tray->SetArmed(true);
    m_tray->Update({Bound(QStringLiteral("B"), true), Bound(QStringLiteral("A"), true)});
    QVERIFY(!m_tray->GetIconChanger()->IsBlinking());
    m_tray->Update({Bound(QStringLiteral("B"), false), Bound(QStringLiteral("A"), false)});
    QCOMPARE(m_balloons->count(), 1);
    QCOMPARE(m_balloons->at(0).at(0).toString(), QStringLiteral("Потеря связи"));
    // Listed as B, A but named as A, B: the text does not follow the order of the list.
    QCOMPARE(
        m_balloons->at(0).at(1).toString(), QStringLiteral("Потеряна связь с Менеджером(-ами) защиты \"A\", \"B\"."));
    QVERIFY(m_tray->GetIconChanger()->IsBlinking());
}

void TestTrayIcon::lostBackLostMakesSecondBalloon()
{
    m_tray->SetArmed(true);
    m_tray->Update({Bound(QStringLiteral("Office"), false)});
    m_tray->Update({Bound(QStringLiteral("Office"), true)});
    m_tray->Update({Bound(QStringLiteral("Office"), false)});
    // The first list already counts as a loss, the second ends it, and the third is a new one: two
    // balloons.
    QCOMPARE(m_balloons->count(), 2);
    QCOMPARE(
        m_balloons->at(1).at(1).toString(), QStringLiteral("Потеряна связь с Менеджером(-ами) защиты \"Office\"."));
}

void TestTrayIcon::stayingLostMakesOneBalloon()
{
    m_tray->SetArmed(true);
    m_tray->Update({Bound(QStringLiteral("Office"), false)});
    // A second one lost later is named alone.
    m_tray->Update({Bound(QStringLiteral("Office"), false), Bound(QStringLiteral("Store"), false)});
    m_tray->Update({Bound(QStringLiteral("Office"), false), Bound(QStringLiteral("Store"), false)});
    // The first update announces Office, the second Store, and the third nothing, since both were
    // lost already.
    QCOMPARE(m_balloons->count(), 2);
    QCOMPARE(m_balloons->at(1).at(1).toString(), QStringLiteral("Потеряна связь с Менеджером(-ами) защиты \"Store\"."));
    QCOMPARE(m_tray->LostNames(), QStringList({QStringLiteral("Office"), QStringLiteral("Store")}));
}

void TestTrayIcon::lastBackStopsOnNormalPicture()
{
    m_tray->SetArmed(true);
    m_tray->Update({Bound(QStringLiteral("Office"), false), Bound(QStringLiteral("Store"), false)});
    IconChanger* changer = m_tray->GetIconChanger();
    // Calling the slot directly gives one blink step without waiting for the timer. Blinking
    // starts on the normal picture, so one step shows the alarm.
    changer->OnTimerTimeout();
    QVERIFY(!changer->IsShowingNormal());
    // One back: still blinking.
    m_tray->Update({Bound(QStringLiteral("Office"), true), Bound(QStringLiteral("Store"), false)});
    QVERIFY(changer->IsBlinking());
    // The last one back: normal picture, even though the alarm was showing.
    m_tray->Update({Bound(QStringLiteral("Office"), true), Bound(QStringLiteral("Store"), true)});
    QVERIFY(!changer->IsBlinking());
    QVERIFY(changer->IsShowingNormal());
    QVERIFY(m_tray->LostNames().isEmpty());
    // A lost Manager that leaves the list altogether is no longer lost either.
    m_tray->Update({Bound(QStringLiteral("Office"), false)});
    // An empty list is a valid update and clears the remaining loss.
    m_tray->Update({});
    QVERIFY(!changer->IsBlinking());
}

void TestTrayIcon::foundManagerChangesNothing()
{
    m_tray->SetArmed(true);
    m_tray->Update({Found(QStringLiteral("Office"), true)});
    // The same change from on-line to off-line would bring a balloon for a bound Manager.
    m_tray->Update({Found(QStringLiteral("Office"), false)});
    QVERIFY(!m_tray->GetIconChanger()->IsBlinking());
    QVERIFY(m_tray->GetIconChanger()->IsShowingNormal());
    QCOMPARE(m_balloons->count(), 0);
    QVERIFY(m_tray->LostNames().isEmpty());
}

void TestTrayIcon::blinkAlternatesPictures()
{
    IconChanger* changer = m_tray->GetIconChanger();
    const QImage normal = QIcon(QStringLiteral(":/res/KorMonitor.ico")).pixmap(16, 16).toImage();
    const QImage alarm = QIcon(QStringLiteral(":/res/KorMonitorAlarm.ico")).pixmap(16, 16).toImage();
    // If the resources failed to load, both images would be null and equal, and the comparisons
    // below would prove nothing.
    QVERIFY(normal != alarm);
    QCOMPARE(m_tray->icon().pixmap(16, 16).toImage(), normal);
    changer->OnTimerTimeout();
    QCOMPARE(m_tray->icon().pixmap(16, 16).toImage(), alarm);
    changer->OnTimerTimeout();
    QCOMPARE(m_tray->icon().pixmap(16, 16).toImage(), normal);
    // Leaves the alarm picture up, so that StopBlinking has something to put back.
    changer->OnTimerTimeout();
    changer->StopBlinking();
    QCOMPARE(m_tray->icon().pixmap(16, 16).toImage(), normal);
}

void TestTrayIcon::updatesDoNotHoldUpTheBlink()
{
    // Manager lists arriving faster than the blink period must not keep restarting it.
    IconChanger* changer = m_tray->GetIconChanger();
    auto* timer = changer->findChild<QTimer*>();
    QVERIFY(timer != nullptr);
    QCOMPARE(timer->interval(), 1000);
    m_tray->Update({Bound(QStringLiteral("Office"), false)});
    QVERIFY(timer->isActive());
    const int id = timer->timerId();
    // Lets part of the period pass: about 950 of 1000 ms remain, whereas a restart would show
    // about 1000 again. Without the wait the two could hardly be told apart.
    QTest::qWait(50);
    const int before = timer->remainingTime();
    m_tray->Update({Bound(QStringLiteral("Office"), false)});
    // Nothing ran in between: a restarted period would show more time left, and a new id.
    QVERIFY2(timer->remainingTime() <= before, "the period started anew");
    QCOMPARE(timer->timerId(), id);
}

// Q_OBJECT is used in a .cpp file here, so the generated moc code must be included below, after
// the class definition.
KOR_MONITOR_TEST_MAIN(TestTrayIcon)

#include "test_tray_icon.moc"
