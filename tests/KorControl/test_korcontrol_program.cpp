// KorControl as a program on a virtual display of its own (Xvfb with openbox), managing the
// stand-in Manager run as korvan.service by the stand-in service manager on a private bus: a
// second start is refused with a box, the dialog starts and stops the Manager from the keyboard,
// and start-up failures end after one box over the dialog. Needs Xvfb, openbox, xdotool and xprop.
#include "generated/KorVersion.h"
#include "tests/support/LoopbackPorts.h"
#include "common/MachineRegistry.h"
#include "common/ManagerConfigStore.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/PrivateBus.h"
#include "common/SharedValueBlock.h"
#include "tests/support/VirtualDesktop.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/UnwritableRegistry.h"
#include "generated/TestPrograms.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;
const QString kTitle = QStringLiteral("Управление Менеджером защиты Korvan");
const QString kUnit = QStringLiteral("korvan.service");
const QString kNormalWindow = QStringLiteral("_NET_WM_WINDOW_TYPE_NORMAL");
const QString kDialogBox = QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG");
/// The record the Manager's executable carries its product version in.
const QByteArray kVersionRecord = QByteArrayLiteral("KorvanProductVersion=" KOR_VERSION_TEXT);

enum class UnitKind { Template, None, OtherVersion };

QString Run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    return VirtualDesktop::Run(program, arguments, exitCode);
}

QString Xdotool(const QStringList& arguments)
{
    return Run(QStringLiteral("xdotool"), arguments);
}

/// The visible top-level windows titled as KorControl titles its dialog and its boxes.
QStringList VisibleWindows()
{
    const QString out = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
        QStringLiteral("^%1$").arg(kTitle)});
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

/// The window type `window` asks the window manager for first ("_NET_WM_WINDOW_TYPE_DIALOG" for a
/// message box), or nothing if it has none or is gone.
QString WindowType(const QString& window)
{
    const QString out
        = Run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_WINDOW_TYPE")});
    const int equals = out.indexOf(QLatin1String(" = "));
    return equals < 0 ? QString() : out.mid(equals + 3).section(QLatin1Char(','), 0, 0).trimmed();
}

QString ActiveWindow()
{
    return Xdotool({QStringLiteral("getactivewindow")});
}

/// Makes `window` the one with the keyboard; false if the window manager did not.
bool Activate(const QString& window)
{
    if (WaitUntil([&] { return ActiveWindow() == window; }, 3000))
        return true;
    Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    return WaitUntil([&] { return ActiveWindow() == window; });
}

/// Keys as a user types them (XTEST), into `window` once it has the keyboard.
bool PressKeys(const QString& window, const QStringList& keys)
{
    if (!Activate(window))
        return false;
    Xdotool(QStringList {QStringLiteral("key")} + keys);
    return true;
}

/// The service buttons that offer their operation, as a picture of `window` shows them: "start",
/// "stop" and "restart" for the green, red and blue of their pictures (a button that is off shows
/// its picture in grey). Looks only at the buttons' row, below the Manager's name and above the
/// red line about differing settings.
QStringList OfferedOperations(const QString& window, const QString& pictureFile)
{
    int status = -1;
    Run(QStringLiteral("import"), {QStringLiteral("-window"), window, pictureFile}, &status);
    const QImage picture(pictureFile);
    if (status != 0 || picture.isNull())
        return {QStringLiteral("no picture")};
    int green = 0;
    int red = 0;
    int blue = 0;
    const int top = picture.height() * 8 / 100;
    const int bottom = picture.height() * 19 / 100;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            const int r = pixel.red();
            const int g = pixel.green();
            const int b = pixel.blue();
            if (g > r + 60 && g > b + 30)
                ++green;
            else if (r > g + 60 && r > b + 60)
                ++red;
            else if (b > r + 60 && b > g + 20)
                ++blue;
        }
    }
    // A picture has dozens of such pixels; a few stray ones are edges.
    constexpr int kPixels = 20;
    QStringList offered;
    if (green > kPixels)
        offered << QStringLiteral("start");
    if (red > kPixels)
        offered << QStringLiteral("stop");
    if (blue > kPixels)
        offered << QStringLiteral("restart");
    return offered;
}

/// Whether `dialog` is the only window shown; if not, a picture of the whole screen is kept beside
/// the test program (a box's text cannot be read otherwise) and *where names it.
bool OnlyWindow(const QString& dialog, QString* where)
{
    if (VisibleWindows() == QStringList {dialog})
        return true;
    *where = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("korcontrol-program-screen.png"));
    Run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), *where});
    return false;
}

/// The dialog shows at once, its state not yet known; the state, and with it the button that
/// has the keyboard, follows a moment later.
void AwaitFirstState()
{
    QTest::qWait(1000);
}

bool Finished(QProcess& process)
{
    return WaitUntil([&] { return process.state() == QProcess::NotRunning; });
}

} // namespace

Q_DECLARE_METATYPE(UnitKind)

class TestKorControlProgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void secondStartIsRefused();
    void operateFromDialog_data();
    void operateFromDialog();
    void startupFailure_data();
    void startupFailure();
    void okKeepsWindowWhenSavingFails();
    void applyRestartsOntoNewPort();

private:
    /// A unit directory with korvan.service as this build configures it, none, or one whose
    /// Manager is a copy of the stand-in that carries another product version.
    QString UnitDir(UnitKind kind);
    bool StartServiceManager(const QString& unitDir, bool running, const QStringList& faults = {});
    /// KorControl on the test's display and bus; stopped in cleanup() if still running.
    QProcess& StartKorControl();
    /// The unit's ActiveState as any client of the bus reads it.
    QString ActiveState();

    VirtualDesktop m_desktop;
    PrivateBus m_bus;
    QTemporaryDir m_dir;
    int m_unitDirCount = 0;
    quint16 m_tcpPort = 0;
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

void TestKorControlProgram::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("the stand-in Manager listens on ports: run it through netns-run.sh (ctest does)");
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QFAIL("needs dbus-daemon (package dbus)");
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(KOR_UNIT_FILE)));

    // A desktop of our own: its window manager gives the keyboard to new windows, as a desktop does.
    QString error;
    QVERIFY2(m_desktop.Start(&error), qPrintable(error));

    QVERIFY2(m_bus.StartBus(&error), qPrintable(error));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address().toUtf8());

    // The Manager's settings (the test's registry file): ports of our own on loopback, so that
    // what it runs with equals what KorControl reads as saved.
    m_tcpPort = FreePort();
    QVERIFY(m_tcpPort != 0);
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    ManagerSettings settings = store.Load();
    settings.serviceEnabled = true;
    settings.tcpPort = m_tcpPort;
    settings.broadcastPort = FreePort();
    QCOMPARE(store.Save(settings), 0u);
}

void TestKorControlProgram::cleanupTestCase()
{
    m_desktop.Stop();
}

void TestKorControlProgram::cleanup()
{
    for (const std::unique_ptr<QProcess>& program : m_programs) {
        if (program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished(kWaitMs);
        }
    }
    m_programs.clear();
    m_bus.StopServiceManager();
    // The service manager stops the Manager as it goes.
    QVERIFY2(WaitUntil([this] { return !LoopbackPortAnswers(m_tcpPort); }), "a Manager was left running");
    QVERIFY2(WaitUntil([] { return VisibleWindows().isEmpty(); }), "a window was left open");
}

QString TestKorControlProgram::UnitDir(UnitKind kind)
{
    const QString dir = m_dir.filePath(QString::number(++m_unitDirCount));
    QDir().mkpath(dir);
    const QString unitPath = dir + QLatin1Char('/') + kUnit;
    if (kind == UnitKind::Template) {
        QFile::copy(QStringLiteral(KOR_UNIT_FILE), unitPath);
    } else if (kind == UnitKind::OtherVersion) {
        // The stand-in with its version record changed in place, and the unit running it.
        QFile original(QStringLiteral(MANAGER_SIM_PATH));
        if (!original.open(QIODevice::ReadOnly))
            return QString();
        QByteArray program = original.readAll();
        if (!program.contains(kVersionRecord))
            return QString();
        // The same length, one build number on (3.08.0044 becomes 3.08.0045).
        QByteArray otherRecord = kVersionRecord;
        char* const last = otherRecord.data() + otherRecord.size() - 1;
        *last = *last == '9' ? '8' : char(*last + 1);
        program.replace(kVersionRecord, otherRecord);
        const QString copyPath = dir + QStringLiteral("/manager-sim");
        QFile copy(copyPath);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(program) != program.size())
            return QString();
        copy.setPermissions(copy.permissions() | QFileDevice::ExeOwner);
        QFile unitTemplate(QStringLiteral(KOR_UNIT_FILE));
        QFile unit(unitPath);
        if (!unitTemplate.open(QIODevice::ReadOnly) || !unit.open(QIODevice::WriteOnly))
            return QString();
        unit.write(unitTemplate.readAll().replace(QByteArrayLiteral(MANAGER_SIM_PATH), copyPath.toUtf8()));
    }
    return dir;
}

bool TestKorControlProgram::StartServiceManager(const QString& unitDir, bool running, const QStringList& faults)
{
    QStringList arguments {QStringLiteral("--unit-dir"), unitDir};
    for (const QString& fault : faults)
        arguments << QStringLiteral("--fault") << fault;
    if (running)
        arguments << QStringLiteral("--start") << kUnit;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The Manager takes its ports from the registry file alone.
    environment.remove(QStringLiteral("KORVAN_MANAGER_OPTIONS"));
    QString error;
    if (!m_bus.StartServiceManager(QStringLiteral(SERVICE_SIM_PATH), arguments, environment, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

QProcess& TestKorControlProgram::StartKorControl()
{
    QProcessEnvironment environment = m_desktop.ProgramEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.Address());
    m_programs.push_back(std::make_unique<QProcess>());
    QProcess& program = *m_programs.back();
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(KORCONTROL_PATH), QStringList());
    return program;
}

QString TestKorControlProgram::ActiveState()
{
    // A new name for every connection: Qt's bus thread may still be closing the one just given
    // up under the same name (a crash inside Qt's D-Bus library, seen under load).
    static int connections = 0;
    const QString name = QStringLiteral("test-client-%1").arg(++connections);
    QString state;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(m_bus.Address(), name);
        QDBusMessage load = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
            QStringLiteral("/org/freedesktop/systemd1"), QStringLiteral("org.freedesktop.systemd1.Manager"),
            QStringLiteral("LoadUnit"));
        load << kUnit;
        const QDBusMessage loaded = connection.call(load, QDBus::Block, kWaitMs);
        const QString path = loaded.arguments().value(0).value<QDBusObjectPath>().path();
        if (!path.isEmpty()) {
            QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"), path,
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.systemd1.Unit") << QStringLiteral("ActiveState");
            const QDBusMessage reply = connection.call(get, QDBus::Block, kWaitMs);
            state = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return state;
}

void TestKorControlProgram::secondStartIsRefused()
{
    QVERIFY(StartServiceManager(UnitDir(UnitKind::Template), false));
    QProcess& first = StartKorControl();
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 1; }), "the dialog did not appear");
    const QString dialog = VisibleWindows().first();
    QCOMPARE(WindowType(dialog), kNormalWindow);

    QProcess& second = StartKorControl();
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 2; }), "no second window appeared");
    QStringList windows = VisibleWindows();
    windows.removeAll(dialog);
    QCOMPARE(windows.size(), 1);
    const QString box = windows.first();
    QCOMPARE(WindowType(box), kDialogBox);

    QVERIFY(PressKeys(box, {QStringLiteral("Return")}));
    QVERIFY2(Finished(second), "the second start did not end after its box was answered");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(VisibleWindows(), QStringList {dialog});

    QVERIFY(PressKeys(dialog, {QStringLiteral("Escape")}));
    QVERIFY2(Finished(first), "Escape did not end the program");
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
}

void TestKorControlProgram::operateFromDialog_data()
{
    QTest::addColumn<bool>("runningBefore");
    QTest::addColumn<QString>("activeStateAfter");
    QTest::addColumn<QString>("picture"); // saved in KOR_PICTURES_DIR when it is set

    // The button that has the keyboard is the one that changes the state: space presses it.
    QTest::newRow("start") << false << QStringLiteral("active") << QStringLiteral("korcontrol-started.png");
    QTest::newRow("stop") << true << QStringLiteral("inactive") << QString();
}

void TestKorControlProgram::operateFromDialog()
{
    QFETCH(bool, runningBefore);
    QFETCH(QString, activeStateAfter);
    QFETCH(QString, picture);
    const bool runningAfter = !runningBefore;

    QVERIFY(StartServiceManager(UnitDir(UnitKind::Template), runningBefore));
    QVERIFY(WaitUntil([&] { return LoopbackPortAnswers(m_tcpPort) == runningBefore; }));
    QProcess& program = StartKorControl();
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 1; }), "the dialog did not appear");
    const QString dialog = VisibleWindows().first();
    QCOMPARE(WindowType(dialog), kNormalWindow);
    AwaitFirstState();

    QVERIFY(PressKeys(dialog, {QStringLiteral("space")}));
    QVERIFY2(WaitUntil([&] { return LoopbackPortAnswers(m_tcpPort) == runningAfter; }),
        runningAfter ? "the Manager does not serve" : "the Manager still serves");
    QVERIFY2(WaitUntil([&] { return ActiveState() == activeStateAfter; }), qPrintable(ActiveState()));
    const std::optional<ManagerSettings> published = ReadRunningSettings();
    QCOMPARE(published.has_value(), runningAfter);
    if (published)
        QCOMPARE(published->tcpPort, m_tcpPort);
    QCOMPARE(VisibleWindows(), QStringList {dialog});

    const QString pictures = qEnvironmentVariable("KOR_PICTURES_DIR");
    if (!pictures.isEmpty() && !picture.isEmpty()) {
        QDir().mkpath(pictures);
        QTest::qWait(1000); // the dialog shows the new state
        int status = -1;
        Run(QStringLiteral("import"), {QStringLiteral("-window"), dialog, QDir(pictures).filePath(picture)}, &status);
        if (status != 0)
            qWarning("import could not save %s", qPrintable(picture));
    }

    QVERIFY(PressKeys(dialog, {QStringLiteral("Escape")}));
    QVERIFY2(Finished(program), "Escape did not end the program");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Leaving the dialog leaves the Manager as it is.
    QCOMPARE(LoopbackPortAnswers(m_tcpPort), runningAfter);
    QCOMPARE(ActiveState(), activeStateAfter);
}

void TestKorControlProgram::startupFailure_data()
{
    QTest::addColumn<UnitKind>("unit");

    QTest::newRow("no unit file") << UnitKind::None;
    QTest::newRow("Manager of another version") << UnitKind::OtherVersion;
}

void TestKorControlProgram::startupFailure()
{
    QFETCH(UnitKind, unit);

    const QString dir = UnitDir(unit);
    QVERIFY(!dir.isEmpty());
    QVERIFY(StartServiceManager(dir, false));
    QProcess& program = StartKorControl();
    // The dialog shows at once; the box that tells why the program cannot go on comes over it.
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 2; }), "no dialog and box appeared");
    const QStringList windows = VisibleWindows();
    QStringList types;
    for (const QString& window : windows)
        types << WindowType(window);
    types.sort();
    QCOMPARE(types, (QStringList {kDialogBox, kNormalWindow}));
    const QString box = WindowType(windows.first()) == kDialogBox ? windows.first() : windows.last();
    // Nothing else follows while the box waits for its answer.
    QTest::qWait(500);
    QCOMPARE(VisibleWindows(), windows);

    QVERIFY(PressKeys(box, {QStringLiteral("Return")}));
    QVERIFY2(Finished(program), "the program did not end after its box was answered");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(VisibleWindows(), QStringList());
    QVERIFY(!LoopbackPortAnswers(m_tcpPort));
}

// OK with nothing edited, and the registry cannot be written: the message comes with the window
// still open behind it, the program goes on, and only a later close ends it.
void TestKorControlProgram::okKeepsWindowWhenSavingFails()
{
    QVERIFY(StartServiceManager(UnitDir(UnitKind::Template), false));
    QProcess& program = StartKorControl();
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 1; }), "the dialog did not appear");
    const QString dialog = VisibleWindows().first();
    AwaitFirstState();

    // A directory where the registry file was: its replacement cannot be written.
    const UnwritableRegistry registry;
    QVERIFY(registry.Made());

    // The stopped service gives the start button the keyboard; back from it: Defaults, Cancel
    // (Apply is off), OK.
    QVERIFY(PressKeys(dialog,
        {QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
            QStringLiteral("space")}));
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 2; }), "no message about the failed write");
    QStringList windows = VisibleWindows();
    QVERIFY(windows.contains(dialog));
    windows.removeAll(dialog);
    const QString box = windows.first();
    QCOMPARE(WindowType(box), kDialogBox);
    QCOMPARE(program.state(), QProcess::Running);

    QVERIFY(PressKeys(box, {QStringLiteral("Return")}));
    QVERIFY2(WaitUntil([&] { return VisibleWindows() == QStringList {dialog}; }), "the window did not stay");
    QTest::qWait(500);
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(VisibleWindows(), QStringList {dialog});

    QVERIFY(PressKeys(dialog, {QStringLiteral("Escape")}));
    QVERIFY2(Finished(program), "Escape did not end the program");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// Apply with a changed service port while the Manager runs, and "Да" to the restart question: no
// operation is offered while the restart runs (its start takes 2 s here), the Manager comes back
// on the new port, and then stop and restart are offered again.
void TestKorControlProgram::applyRestartsOntoNewPort()
{
    QVERIFY(StartServiceManager(UnitDir(UnitKind::Template), true, {QStringLiteral("start-delay=2")}));
    QVERIFY2(WaitUntil([this] { return ActiveState() == QLatin1String("active"); }), qPrintable(ActiveState()));
    QVERIFY(WaitUntil([this] { return LoopbackPortAnswers(m_tcpPort); }));
    QProcess& program = StartKorControl();
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 1; }), "the dialog did not appear");
    const QString dialog = VisibleWindows().first();
    AwaitFirstState();
    const QString pictureFile = m_dir.filePath(QStringLiteral("dialog.png"));
    QCOMPARE(OfferedOperations(dialog, pictureFile), (QStringList {QStringLiteral("stop"), QStringLiteral("restart")}));

    const quint16 newPort = FreePort();
    QVERIFY(newPort != 0 && newPort != m_tcpPort);
    // From the stop button, five steps on is the service port; with monitoring off, five more is
    // Apply. The restart question's default answer is "Да".
    QVERIFY(PressKeys(dialog,
        {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
            QStringLiteral("Tab"), QStringLiteral("ctrl+a")}));
    Xdotool({QStringLiteral("type"), QString::number(newPort)});
    QVERIFY(PressKeys(dialog,
        {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
            QStringLiteral("Tab"), QStringLiteral("space")}));
    QVERIFY2(WaitUntil([] { return VisibleWindows().size() == 2; }), "no restart question after Apply");
    QStringList windows = VisibleWindows();
    windows.removeAll(dialog);
    const QString question = windows.first();
    QCOMPARE(WindowType(question), kDialogBox);
    QVERIFY(PressKeys(question, {QStringLiteral("Return")}));

    // The restart's start is under way: nothing is offered, and no box is shown.
    QVERIFY2(WaitUntil([this] { return ActiveState() == QLatin1String("activating"); }), qPrintable(ActiveState()));
    QCOMPARE(OfferedOperations(dialog, pictureFile), QStringList());
    QString screen;
    QVERIFY2(OnlyWindow(dialog, &screen), qPrintable(QStringLiteral("another window; the screen: ") + screen));
    QCOMPARE(ManagerConfigStore(*CreateMachineRegistry()).Load().tcpPort, newPort);

    QVERIFY2(
        WaitUntil([newPort] { return LoopbackPortAnswers(newPort); }), "the Manager did not come back on the new port");
    QVERIFY(!LoopbackPortAnswers(m_tcpPort));
    QVERIFY2(WaitUntil([this] { return ActiveState() == QLatin1String("active"); }), qPrintable(ActiveState()));
    QVERIFY2(WaitUntil([&] {
        return OfferedOperations(dialog, pictureFile)
            == QStringList {QStringLiteral("stop"), QStringLiteral("restart")};
    }),
        qPrintable(OfferedOperations(dialog, pictureFile).join(QLatin1Char(','))));
    QVERIFY2(OnlyWindow(dialog, &screen), qPrintable(QStringLiteral("another window; the screen: ") + screen));

    QVERIFY(PressKeys(dialog, {QStringLiteral("Escape")}));
    QVERIFY2(Finished(program), "Escape did not end the program");
    QCOMPARE(program.exitCode(), 0);

    // The next case starts from the port the others use.
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    ManagerSettings settings = store.Load();
    settings.tcpPort = m_tcpPort;
    QCOMPARE(store.Save(settings), 0u);
}

QTEST_GUILESS_MAIN(TestKorControlProgram)

#include "test_korcontrol_program.moc"
