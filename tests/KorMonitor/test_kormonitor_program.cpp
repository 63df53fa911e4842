// KorMonitor as a program, on a real (virtual) display: a second start hands over to the
// first and ends with 0, and the first comes back from the tray in its former place.
// Needs Xvfb, openbox, xdotool and xprop.
#include "generated/TestPrograms.h"
#include "tests/support/NetnsGuard.h"
#include "KorMonitor/settings/UserSettingsLocation.h"
#include "tests/support/VirtualDesktop.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

namespace {

// Limit in milliseconds for a process to start or to end. The WaitUntil calls don't receive it.
constexpr int kWaitMs = 20000;
const QString kTitle = QStringLiteral("Монитор защиты Korvan");

QString RunTool(const QStringList& arguments)
{
    return VirtualDesktop::Run(QStringLiteral("xdotool"), arguments);
}

/// The visible top-level windows titled like KorMonitor's main window.
QStringList VisibleWindows()
{
    // xdotool takes the name as a regular expression. The ^ ties it to the start of the title, and
    // since nothing ties the end, a title with more text after it also matches.
    const QString out = RunTool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
        QStringLiteral("^%1$").arg(kTitle)});
    // Splitting an empty string would give a list holding one empty string, and the checks for
    // size() == 1 would then pass with no window at all.
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

// Drops the first line of xdotool's answer, which names the window, and keeps the position and
// size lines, so two results can be compared as plain strings.
QString Geometry(const QString& window)
{
    return RunTool({QStringLiteral("getwindowgeometry"), window}).section(QLatin1Char('\n'), 1);
}

} // namespace

class TestKorMonitorProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void secondStartRaisesTheFirstFromTheTray();
    void simultaneousStartsLeaveOne();

private:
    QProcessEnvironment Environment() const { return m_desktop.ProgramEnvironment(); }
    VirtualDesktop m_desktop;
};

void TestKorMonitorProgram::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("KorMonitor searches the network: run it through netns-run.sh (ctest does)");
    // A desktop of our own: without a window manager nothing can be minimised.
    QString error;
    QVERIFY2(m_desktop.Start(&error), qPrintable(error));

    // Nothing to search for: every search off.
    const std::unique_ptr<QSettings> settings = OpenUserSettings();
    settings->setValue(QStringLiteral("Search/UsePassive"), false);
    settings->setValue(QStringLiteral("Search/UseActive"), false);
    settings->setValue(QStringLiteral("Search/UseDns"), false);
    // The programs under test are separate processes, so the values must be stored before the
    // first of them starts.
    settings->sync();
}

void TestKorMonitorProgram::cleanupTestCase()
{
    m_desktop.Stop();
}

void TestKorMonitorProgram::secondStartRaisesTheFirstFromTheTray()
{
    // If a check below fails and returns early, the QProcess destructor kills the program, so it
    // can't linger into the next test.
    QProcess first;
    first.setProcessEnvironment(Environment());
    first.start(QStringLiteral(KORMONITOR_PATH), QStringList());
    QVERIFY(first.waitForStarted(kWaitMs));
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 1; }), "the main window did not appear");
    const QString window = VisibleWindows().first();
    RunTool(
        {QStringLiteral("windowsize"), QStringLiteral("--sync"), window, QStringLiteral("700"), QStringLiteral("420")});
    // Taken only after the resize, so the comparison at the end is against the 700 by 420 window.
    const QString before = Geometry(window);

    // Minimised, it hides in the tray.
    RunTool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), window});
    // The window must be seen to vanish before the second start. Otherwise the later wait for one
    // visible window could pass at once, with nothing raised.
    QVERIFY2(WaitUntil([] { return VisibleWindows().isEmpty(); }), "minimising did not hide the window");

    QProcess second;
    second.setProcessEnvironment(Environment());
    second.start(QStringLiteral(KORMONITOR_PATH), QStringList());
    QVERIFY(second.waitForFinished(kWaitMs));
    // The exit code means something only after a normal exit, so the status is checked first.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 1; }), "the first did not come back");
    // The same window id shows that the first program's own window came back, not a new one with
    // the same title.
    QCOMPARE(VisibleWindows().first(), window);
    QCOMPARE(Geometry(window), before);
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    QVERIFY(first.waitForFinished(kWaitMs));
}

void TestKorMonitorProgram::simultaneousStartsLeaveOne()
{
    QProcess a;
    QProcess b;
    a.setProcessEnvironment(Environment());
    b.setProcessEnvironment(Environment());
    a.start(QStringLiteral(KORMONITOR_PATH), QStringList());
    b.start(QStringLiteral(KORMONITOR_PATH), QStringList());
    QVERIFY(a.waitForStarted(kWaitMs) && b.waitForStarted(kWaitMs));
    // Either process may be the one that gives way, so the test waits for whichever ends first.
    QVERIFY(WaitUntil([&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; }));
    // Both references are chosen by the state of a alone. If both processes had ended, ended would
    // be a and running would be b, and the check that running still runs would fail.
    QProcess& ended = a.state() == QProcess::NotRunning ? a : b;
    QProcess& running = a.state() == QProcess::NotRunning ? b : a;
    QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended.exitCode(), 0);
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 1; }), "no window, or two");
    // The wait above is satisfied by the first moment with exactly one window. Half a second more
    // lets a late second window show itself.
    QTest::qWait(500);
    QCOMPARE(VisibleWindows().size(), 1);
    QCOMPARE(running.state(), QProcess::Running);
    running.terminate();
    QVERIFY(running.waitForFinished(kWaitMs));
}

// The test process needs no display of its own; the programs it starts get theirs through
// Environment().
QTEST_GUILESS_MAIN(TestKorMonitorProgram)
#include "test_kormonitor_program.moc"
