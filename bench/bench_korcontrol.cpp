// KorControl's program object and dialog (offscreen) on the systemd backend, against the
// stand-in service manager on a private bus that answers every property read late
// (slow-reads): at start-up, the time until the window is shown and painted, until the first
// state is shown, and the GUI thread's longest stall meanwhile; then the GUI thread's longest
// stall while the Manager is started, stopped from outside (as with systemctl) and restarted,
// each change reported by the status watch, and while a stop waits on a service manager that
// does not answer at all (frozen). For comparison, one state read made on the GUI
// thread as it waits for the bus.
// Inside a private network namespace (the stand-in Manager listens on its ports):
//   tests/support/netns-run.sh -- bench_korcontrol [seconds each property read waits, default 2]
#include "KorControl/KorControl.h"
#include "KorControl/ServiceControlManager.h"
#include "KorControl/SystemServiceBackend.h"
#include "KorControl/ui/KorContorlDlg.h"
#include "common/MachineRegistry.h"
#include "common/ManagerConfigStore.h"
#include "generated/TestPrograms.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/PrivateBus.h"
#include "bench/EventLoopWait.h"
#include "bench/StallMeter.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kPhaseLimitMs = 120000;
constexpr int kFrozenMs = 10000; // past every D-Bus call's time-out

// The time on `clock` when a widget is first painted.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock)
        : m_clock(clock)
    {
    }
    qint64 PaintedMs() const { return m_paintedMs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_paintedMs < 0)
            m_paintedMs = m_clock.elapsed();
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& m_clock;
    qint64 m_paintedMs = -1;
};

// Calls a method of the service manager from a connection of its own, as systemctl does.
void CallManager(const QString& address, const QString& method, const QVariantList& arguments)
{
    const QString name = QStringLiteral("bench-client");
    {
        QDBusConnection connection = QDBusConnection::connectToBus(address, name);
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
            QStringLiteral("/org/freedesktop/systemd1"), QStringLiteral("org.freedesktop.systemd1.Manager"), method);
        call.setArguments(arguments);
        connection.call(call, QDBus::Block, 10000);
    }
    QDBusConnection::disconnectFromBus(name);
}

// Message boxes would wait for an answer: each is closed, and counted.
int g_boxes = 0;

void CloseBoxes()
{
    auto* const timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ++g_boxes;
            if (const auto* box = qobject_cast<QMessageBox*>(modal))
                std::fprintf(stderr, "bench_korcontrol: box closed: %s\n", qPrintable(box->text()));
            modal->close();
        }
    });
    timer->start(50);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bench_korcontrol"));
    const double readSeconds = argc > 1 ? std::max(0.0, QString::fromLocal8Bit(argv[1]).toDouble()) : 2.0;
    if (!InsidePrivateNamespace()) {
        std::fprintf(stderr, "bench_korcontrol: run it inside a private network namespace (netns-run.sh)\n");
        return 2;
    }

    // Private names: registry file, shared block, bus.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("KORVAN_REGISTRY_FILE", dir.filePath(QStringLiteral("machine.reg")).toUtf8());
    qputenv("KORVAN_SHARED_BLOCK_NAME", QStringLiteral("bench-korcontrol-%1").arg(app.applicationPid()).toUtf8());
    PrivateBus bus;
    QString error;
    if (!bus.StartBus(&error)) {
        std::fprintf(stderr, "bench_korcontrol: %s\n", qPrintable(error));
        return 1;
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().toUtf8());
    const QString unitDir = dir.filePath(QStringLiteral("units"));
    QDir().mkpath(unitDir);
    QFile::copy(QStringLiteral(KOR_UNIT_FILE), unitDir + QStringLiteral("/korvan.service"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QStringLiteral("KORVAN_MANAGER_OPTIONS"), QStringLiteral("--tcp-port 25555 --broadcast-port 25556"));
    if (!bus.StartServiceManager(QStringLiteral(SERVICE_SIM_PATH),
            {QStringLiteral("--unit-dir"), unitDir, QStringLiteral("--fault"),
                QStringLiteral("slow-reads=%1").arg(readSeconds)},
            environment, &error)) {
        std::fprintf(stderr, "bench_korcontrol: %s\n", qPrintable(error));
        return 1;
    }

    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    auto service = std::make_unique<ServiceControlManager>(CreateSystemServiceBackend());
    ServiceControlManager* const watched = service.get();
    KorControl control(store, std::move(service));
    CloseBoxes();

    // Start-up: the window at once, the state from the start-up's thread.
    bool ready = false;
    bool usable = false;
    QElapsedTimer startup;
    FirstPaint firstPaint(startup);
    QObject::connect(&control, &KorControl::Ready, [&](bool result) {
        ready = true;
        usable = result;
    });
    StallMeter startupMeter;
    startup.start();
    control.Initialize();
    // From here on the GUI thread could wait for the bus: the settings are loaded and the window
    // is built, without a call to the service manager.
    startupMeter.Start();
    // Shown (made visible) within Initialize(), painted once the event loop runs.
    const qint64 shownMs = control.Dialog()->isVisible() ? startup.elapsed() : -1;
    control.Dialog()->installEventFilter(&firstPaint);
    if (WaitFor([&] { return ready && firstPaint.PaintedMs() >= 0; }, kPhaseLimitMs) < 0 || !usable) {
        std::fprintf(stderr, "bench_korcontrol: the program did not start (%d boxes)\n", g_boxes);
        return 1;
    }
    const qint64 stateMs = startup.elapsed();
    const double startupStallMs = startupMeter.LongestMs();
    std::printf("== KorControl, every property read answered after %.1f s\n", readSeconds);
    std::printf("  start-up: window shown                %8lld ms\n", static_cast<long long>(shownMs));
    std::printf("  start-up: window painted              %8lld ms\n", static_cast<long long>(firstPaint.PaintedMs()));
    std::printf("  start-up: first state shown           %8lld ms\n", static_cast<long long>(stateMs));
    std::printf("  start-up: longest GUI-thread stall    %8.1f ms (from the window shown to its first state)\n",
        startupStallMs);

    const auto measure = [&](const char* name, const std::function<void()>& begin, ServiceState end) {
        StallMeter meter;
        meter.Start();
        begin();
        const bool reached
            = WaitFor([&] { return !watched->IsOperationRunning() && watched->State() == end; }, kPhaseLimitMs) >= 0;
        // Let the notifications that come after the end arrive, too.
        QElapsedTimer settle;
        settle.start();
        WaitFor([&] { return settle.elapsed() > 1000 + 3 * readSeconds * 1000; }, kPhaseLimitMs);
        std::printf("  %-36s %8.1f ms longest GUI-thread stall%s\n", name, meter.LongestMs(),
            reached ? "" : " (state not reached)");
    };
    measure(
        "start from the dialog", [&] { control.OnStartManager(); }, ServiceState::Running);
    measure(
        "stop from outside (systemctl stop)",
        [&] {
            CallManager(bus.Address(), QStringLiteral("StopUnit"),
                {QStringLiteral("korvan.service"), QStringLiteral("replace")});
        },
        ServiceState::Stopped);
    measure(
        "start, then restart from the dialog",
        [&] {
            control.OnStartManager();
            WaitFor([&] { return !watched->IsOperationRunning(); }, kPhaseLimitMs);
            control.OnRestartManager();
        },
        ServiceState::Running);

    // The service manager stops answering altogether (frozen, as a hung systemd): a stop from the
    // dialog waits for calls that time out; the window must not.
    {
        const pid_t serviceManager = pid_t(bus.ServiceManagerPid());
        StallMeter meter;
        meter.Start();
        ::kill(serviceManager, SIGSTOP);
        control.OnStopManager();
        QElapsedTimer frozen;
        frozen.start();
        WaitFor([&] { return frozen.elapsed() > kFrozenMs; }, kPhaseLimitMs);
        const bool stillRunning = watched->IsOperationRunning();
        ::kill(serviceManager, SIGCONT);
        WaitFor([&] { return !watched->IsOperationRunning(); }, kPhaseLimitMs);
        std::printf("  %-36s %8.1f ms longest GUI-thread stall (%d s frozen%s)\n", "stop, the service manager frozen",
            meter.LongestMs(), kFrozenMs / 1000, stillRunning ? ", the stop still waiting" : "");
        control.OnStartManager();
        WaitFor([&] { return !watched->IsOperationRunning(); }, kPhaseLimitMs);
    }

    // For comparison: what one state read costs the thread that makes it.
    ServiceControlManager reference(CreateSystemServiceBackend());
    if (reference.Connect() == 0) {
        QElapsedTimer read;
        read.start();
        reference.GetState();
        std::printf("  one state read on the calling thread  %8.0f ms (what each read on the GUI thread cost)\n",
            double(read.elapsed()));
    }
    std::printf("  message boxes closed                  %8d\n", g_boxes);
    std::printf("  target: longest stall < 50 ms\n");
    control.OnStopManager();
    WaitFor([&] { return !watched->IsOperationRunning(); }, kPhaseLimitMs);
    bus.StopServiceManager();
    return 0;
}
