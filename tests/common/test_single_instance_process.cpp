// The single-instance guard and lock between processes: simultaneous starts, a killed first
// instance, and two users side by side (not under Wine, which runs everything as one user). The
// program under test is single_instance_probe.
#include "generated/TestPrograms.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QTest>

#include <memory>
#include <vector>
#ifndef Q_OS_WIN
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kWaitMs = 20000;

/// One started probe and the lines it printed.
class Probe {
public:
    Probe(const QStringList& arguments, const QProcessEnvironment& environment,
        const QString& program = QStringLiteral(PROBE_PATH))
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
    }
    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            Quit();
            if (!m_process.waitForFinished(kWaitMs))
                m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    /// The first line it printed; empty when none came in time.
    QString FirstLine()
    {
        return WaitFor([this] { return !m_lines.isEmpty(); }) ? m_lines.first() : QString();
    }
    /// The line it printed after `line`; empty when none came in time.
    QString LineAfter(const QString& line)
    {
        const auto next = [&] {
            const int index = m_lines.indexOf(line);
            return index >= 0 && index + 1 < m_lines.size() ? m_lines.at(index + 1) : QString();
        };
        return WaitFor([&] { return !next().isEmpty(); }) ? next() : QString();
    }
    /// The first line it printed that starts with `prefix`; empty when none came in time.
    QString PrintedStartingWith(const QString& prefix)
    {
        const auto find = [&] {
            for (const QString& line : qAsConst(m_lines)) {
                if (line.startsWith(prefix))
                    return line;
            }
            return QString();
        };
        return WaitFor([&] { return !find().isEmpty(); }) ? find() : QString();
    }
    /// Its exit code when it ended normally within the waiting time; -1 otherwise (and why, in
    /// the test's output). It may have ended already, seen while its output was read.
    int ExitCode()
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(kWaitMs)) {
            qWarning("the probe still runs after %d ms", kWaitMs);
            return -1;
        }
        if (m_process.exitStatus() != QProcess::NormalExit) {
            qWarning("the probe crashed (%s)", qPrintable(m_process.errorString()));
            return -1;
        }
        return m_process.exitCode();
    }
    bool Running() const { return m_process.state() == QProcess::Running; }
    /// Lets a probe started with --go check now.
    void Go() { Send("go\n"); }
    void Quit() { Send("quit\n"); }
    void Kill()
    {
        m_process.kill(); // SIGKILL: nothing of its own clean-up runs
        m_process.waitForFinished(kWaitMs);
    }

private:
    void Send(const QByteArray& line)
    {
        m_process.write(line);
        m_process.waitForBytesWritten(kWaitMs); // now, not when this probe is next waited for
    }

    /// Reads what it printed until `condition` holds (true) or the waiting time is over or it
    /// has ended without (false).
    template <typename Condition>
    bool WaitFor(Condition condition)
    {
        const QDeadlineTimer deadline(kWaitMs);
        for (;;) {
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
            if (condition())
                return true;
            if (deadline.hasExpired())
                return false;
            if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
                && m_process.state() == QProcess::NotRunning && !m_process.canReadLine())
                return false;
        }
    }

    QProcess m_process;
    QStringList m_lines;
};

QString UniqueKey()
{
    static int counter = 0;
    return QStringLiteral("si%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

/// The probes' environment: `directory` as their temporary directory, where Qt keeps its key
/// files and the server sockets.
QProcessEnvironment ProbeEnvironment(const QString& directory)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), directory);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // Under Wine the probes' windows too stay off any display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

/// A killed probe leaves the System V semaphore that Qt keeps for its shared memory. Once every
/// probe has ended, the semaphores named by the key files in the probes' own temporary
/// `directory` are removed.
void RemoveLeftOverSemaphores(const QString& directory)
{
#ifdef Q_OS_WIN
    Q_UNUSED(directory) // the system removes a killed process's objects
#else
    const QStringList files = QDir(directory).entryList({QStringLiteral("qipc_systemsem_*")}, QDir::Files);
    for (const QString& file : files) {
        const key_t key = ::ftok(QFile::encodeName(QDir(directory).filePath(file)).constData(), 'Q');
        const int id = key == -1 ? -1 : ::semget(key, 0, 0);
        if (id != -1)
            ::semctl(id, 0, IPC_RMID);
    }
#endif
}

} // namespace

class TestSingleInstanceProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A short path: a socket's path has room for about 100 bytes.
        m_tempDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/p-XXXXXX"));
        QVERIFY(m_tempDir->isValid());
        m_environment = ProbeEnvironment(m_tempDir->path());
    }
    void cleanupTestCase() { RemoveLeftOverSemaphores(m_tempDir->path()); }
    void simultaneousStarts_data();
    void simultaneousStarts();
    void startAfterKill();
    void lockAfterKill();
    void twoUsers();

private:
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QProcessEnvironment m_environment;
};

void TestSingleInstanceProcess::simultaneousStarts_data()
{
    QTest::addColumn<bool>("guardForm");
    QTest::addColumn<int>("starts");
    QTest::newRow("guard, two") << true << 2;
    QTest::newRow("guard, four") << true << 4;
    QTest::newRow("lock, four") << false << 4;
}

void TestSingleInstanceProcess::simultaneousStarts()
{
    QFETCH(bool, guardForm);
    QFETCH(int, starts);
    // Several rounds: the probes are started, and once all are ready they check at one moment.
    for (int round = 0; round < 8; ++round) {
        const QString key = UniqueKey();
        QStringList arguments {QStringLiteral("--go"), key};
        if (!guardForm)
            arguments.insert(1, QStringLiteral("--lock"));
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < starts; ++i) {
            probes.push_back(std::make_unique<Probe>(arguments, m_environment));
            QCOMPARE(probes.back()->FirstLine(), QStringLiteral("ready"));
        }
        for (auto& probe : probes)
            probe->Go();

        Probe* first = nullptr;
        int others = 0;
        for (auto& probe : probes) {
            const QString line = probe->LineAfter(QStringLiteral("ready"));
            if (line == QStringLiteral("first")) {
                QVERIFY2(!first, "two instances run");
                first = probe.get();
            } else {
                QCOMPARE(line, QStringLiteral("another"));
                QCOMPARE(probe->ExitCode(), 0);
                ++others;
            }
        }
        QVERIFY2(first, "no instance runs");
        QCOMPARE(others, starts - 1);
        if (guardForm) {
            // Raised back to the maximised state it was minimised from.
            QCOMPARE(first->PrintedStartingWith(QStringLiteral("raised")), QStringLiteral("raised maximized"));
        }
        QVERIFY(first->Running());
        first->Quit();
        QCOMPARE(first->ExitCode(), 0);
    }
}

void TestSingleInstanceProcess::startAfterKill()
{
    const QString key = UniqueKey();
    {
        Probe killed({key}, m_environment);
        QCOMPARE(killed.FirstLine(), QStringLiteral("first"));
        killed.Kill();
    }
    // Its shared memory and its socket file are left behind: the next start runs all the same,
    // and can be raised.
    Probe next({key}, m_environment);
    QCOMPARE(next.FirstLine(), QStringLiteral("first"));
    Probe second({key}, m_environment);
    QCOMPARE(second.FirstLine(), QStringLiteral("another"));
    QCOMPARE(second.ExitCode(), 0);
    QVERIFY2(!next.PrintedStartingWith(QStringLiteral("raised")).isEmpty(), "the new instance was not raised");
    next.Quit();
    QCOMPARE(next.ExitCode(), 0);
}

void TestSingleInstanceProcess::lockAfterKill()
{
    const QString key = UniqueKey();
    {
        Probe killed({QStringLiteral("--lock"), key}, m_environment);
        QCOMPARE(killed.FirstLine(), QStringLiteral("first"));
        Probe second({QStringLiteral("--lock"), key}, m_environment);
        QCOMPARE(second.FirstLine(), QStringLiteral("another"));
        QCOMPARE(second.ExitCode(), 0);
        killed.Kill();
    }
    Probe next({QStringLiteral("--lock"), key}, m_environment);
    QCOMPARE(next.FirstLine(), QStringLiteral("first"));
    Probe second({QStringLiteral("--lock"), key}, m_environment);
    QCOMPARE(second.FirstLine(), QStringLiteral("another"));
    next.Quit();
    QCOMPARE(next.ExitCode(), 0);
}

void TestSingleInstanceProcess::twoUsers()
{
#ifdef Q_OS_WIN
    QSKIP("Wine runs every process as one user");
#else
    if (::geteuid() != 0)
        QSKIP("needs root to start a probe as another user (uid 65534)");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is missing");

    // The users share the temporary directory (a sticky, world-writable one, as /tmp), where
    // each has a directory of its own for the single-instance objects.
    QTemporaryDir shared(QStringLiteral("/tmp/kortest-si-XXXXXX"));
    QVERIFY(shared.isValid());
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    struct Sweep {
        QString directory;
        ~Sweep() { RemoveLeftOverSemaphores(directory); } // after the probes, before the directory
    } sweep {shared.path()};
    const QString probe = shared.filePath(QStringLiteral("single_instance_probe"));
    QVERIFY(QFile::copy(QStringLiteral(PROBE_PATH), probe));
    QVERIFY(QFile::setPermissions(probe, QFile::permissions(probe) | QFile::ReadOther | QFile::ExeOther));

    QProcessEnvironment environment = ProbeEnvironment(shared.path());
    environment.insert(QStringLiteral("HOME"), shared.path());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), shared.path());
    const QStringList asNobody {
        QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), probe};
    const QString key = UniqueKey();

    // A permissive umask must not open the server to other users.
    const mode_t umask = ::umask(0);
    Probe root({key}, environment, probe);
    const QString rootFirst = root.FirstLine();
    ::umask(umask);
    QCOMPARE(rootFirst, QStringLiteral("first"));

    Probe nobody(asNobody + QStringList {key}, environment, setpriv);
    QCOMPARE(nobody.FirstLine(), QStringLiteral("first"));

    // Each user's second start finds that user's own instance.
    Probe nobodySecond(asNobody + QStringList {key}, environment, setpriv);
    QCOMPARE(nobodySecond.FirstLine(), QStringLiteral("another"));
    QCOMPARE(nobodySecond.ExitCode(), 0);
    QVERIFY2(
        !nobody.PrintedStartingWith(QStringLiteral("raised")).isEmpty(), "the other user's instance was not raised");
    Probe rootSecond({key}, environment, probe);
    QCOMPARE(rootSecond.FirstLine(), QStringLiteral("another"));
    QCOMPARE(rootSecond.ExitCode(), 0);
    QVERIFY2(!root.PrintedStartingWith(QStringLiteral("raised")).isEmpty(), "root's instance was not raised");

    // Each user's objects lie in a directory of that user's own, which the other cannot enter.
    const QDir rootDirectory(shared.filePath(QStringLiteral("korvan-0")));
    const QFileInfo rootInfo(rootDirectory.path());
    QVERIFY(rootInfo.isDir() && rootInfo.ownerId() == 0);
    QCOMPARE(rootInfo.permissions()
            & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup
                | QFile::ExeGroup),
        QFile::Permissions());
    QVERIFY(QFileInfo(shared.filePath(QStringLiteral("korvan-65534"))).ownerId() == 65534);

    // The other user cannot reach root's server.
    QString rootSocket;
    const QStringList entries = rootDirectory.entryList({key + QStringLiteral("_SERVER*")}, QDir::System);
    for (const QString& entry : entries) {
        if (QFileInfo(rootDirectory.filePath(entry)).ownerId() == 0)
            rootSocket = rootDirectory.filePath(entry);
    }
    QVERIFY2(!rootSocket.isEmpty(),
        qPrintable(QStringLiteral("no socket of root's server among: ") + entries.join(QLatin1Char(' '))));
    Probe connect(asNobody + QStringList {QStringLiteral("--connect"), rootSocket}, environment, setpriv);
    QCOMPARE(connect.FirstLine(), QStringLiteral("refused"));

    root.Quit();
    nobody.Quit();
    QCOMPARE(root.ExitCode(), 0);
    QCOMPARE(nobody.ExitCode(), 0);
#endif
}

QTEST_GUILESS_MAIN(TestSingleInstanceProcess)
#include "test_single_instance_process.moc"
