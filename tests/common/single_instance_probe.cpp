// A stand-in program for the single-instance tests, started by them with QProcess.
//   single_instance_probe [--go] KEY          QSingleInstanceGuard with a main window
//   single_instance_probe [--go] --lock KEY   SingleInstanceLock
//   single_instance_probe --connect NAME      tries a local socket connection to NAME
// Prints one line per event on stdout: "ready" (with --go: waits for a line on its standard input
// before it checks, so that several probes can check at the same moment), "first" (it is the
// running instance), "another" (it ends with 0 after activating the running one),
// "raised maximized" / "raised normal" (its window came back to the front), "connected" /
// "refused". A running instance ends cleanly when its standard input gives "quit" or ends.
#include "common/QSingleInstanceGuard.h"
#include "common/SingleInstanceLock.h"

#include <QApplication>
#include <QEvent>
#include <QLocalSocket>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

void Say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

/// Reports when its window is visible and no longer minimised.
class RaiseWatcher final : public QObject {
public:
    explicit RaiseWatcher(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show)
            && m_window->isVisible() && !m_window->isMinimized())
            Say(m_window->isMaximized() ? "raised maximized" : "raised normal");
        return false;
    }

private:
    QWidget* m_window;
};

/// Reads the standard input line by line (on a thread of its own: Windows has no notifier for
/// it) and quits the application on "quit" or at its end. Joined when the application has quit,
/// which only this reader makes it do.
class QuitOnInput {
public:
    explicit QuitOnInput(QApplication& app)
        : m_reader([&app] {
            char line[64];
            while (std::fgets(line, sizeof(line), stdin) && !std::strstr(line, "quit")) { }
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        })
    {
    }
    ~QuitOnInput() { m_reader.join(); }
    QuitOnInput(const QuitOnInput&) = delete;
    QuitOnInput& operator=(const QuitOnInput&) = delete;

private:
    std::thread m_reader;
};

/// With --go: reports that it is ready and waits for a line on the standard input.
void AwaitGo(bool go)
{
    if (!go)
        return;
    Say("ready");
    char line[64];
    if (!std::fgets(line, sizeof(line), stdin))
        std::exit(71);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool go = arguments.removeAll(QStringLiteral("--go")) > 0;
    if (arguments.size() == 2 && arguments.at(0) == QStringLiteral("--connect")) {
        QLocalSocket socket;
        socket.connectToServer(arguments.at(1));
        Say(socket.waitForConnected(10000) ? "connected" : "refused");
        return 0;
    }
    if (arguments.size() == 2 && arguments.at(0) == QStringLiteral("--lock")) {
        AwaitGo(go);
        SingleInstanceLock lock(arguments.at(1));
        if (lock.AnotherInstanceRunning()) {
            Say("another");
            return 0;
        }
        Say("first");
        const QuitOnInput quit(app);
        return app.exec();
    }
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: single_instance_probe [--go] [--lock] KEY | --connect NAME\n");
        return 64;
    }

    // Maximised, then minimised: a raise must bring it back maximised. Made before the guard, so
    // that an activation cannot come in while the platform still reports these changes.
    QMainWindow window;
    window.showMaximized();
    window.showMinimized();
    QCoreApplication::processEvents();
    if (!window.isMinimized() || !window.isMaximized()) {
        std::fprintf(stderr, "single_instance_probe: the window is not minimised from maximised\n");
        return 70;
    }

    AwaitGo(go);
    QSingleInstanceGuard guard(arguments.at(0));
    if (guard.AnotherInstanceRunning()) {
        guard.ActivateRunningInstance();
        Say("another");
        return 0;
    }
    new RaiseWatcher(&window);
    Say("first");
    const QuitOnInput quit(app);
    return app.exec();
}
