// The file helpers of every POSIX writer and lock holder. The kernel lock: a second holder is
// refused or kept waiting while the first holds the file, in this process or another, and
// admitted once the first lets go or is killed; the lock moves with its file; the file is
// opened as asked (created or not, links and other users' files refused). The atomic replace:
// the old file stays whole until the rename, also when the writer fails midway, and the new
// one keeps its owner and mode.
#include "common/AtomicReplace.h"
#include "common/FileLock.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// One executable plays two roles: main runs the Qt Test suite or, given the hold option, becomes a
// child that locks a file until its standard input ends. A test builds a Scene, brings its path
// into some state, calls FileLock or atomic_replace on it and compares the returned error number
// and what is left on disk. Where two holders compete, Holder supplies the first lock, through an
// open in this process or by starting the executable again. A failed QCOMPARE or QVERIFY returns
// from the test at once, so several results are stored first and compared after the lock, thread
// or limit is dealt with.
constexpr int kWaitMs = 10000;
// How long a blocked Acquire must still be waiting while the file is held.
constexpr int kStillWaitingMs = 300;
// A user and group other than the test's own (nobody, nogroup).
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

const char kHoldOption[] = "--hold";

mode_t Umask()
{
    // The mask can be read only by setting it, so it is 0 between the two calls and the second
    // call puts it back. With a mask of 022 the tests expect a new file of 0666 to end as 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

QByteArray Encoded(const QString& path)
{
    return QFile::encodeName(path);
}

int OpenForLocking(const QString& path)
{
    // Each call makes an open file of its own, so two calls in one process can compete for the
    // lock. O_CLOEXEC keeps the descriptor out of the child that Holder starts: an inherited copy
    // would keep the file open after the close here.
    return ::open(Encoded(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// In the holder process: a `kind` lock on `path` until its standard input ends, "held" once
// it holds it. Its end closes the file, and with it the lock ends.
int RunHolder(const QStringList& arguments)
{
    if (arguments.size() != 2)
        return 2;
    const int fd = OpenForLocking(arguments.at(0));
    const FileLock::Kind kind
        = arguments.at(1) == QLatin1String("shared") ? FileLock::Kind::Shared : FileLock::Kind::Exclusive;
    if (fd < 0 || FileLock::Lock(fd, kind, FileLock::Wait::Block) != 0)
        return 3;
    // Written only after the lock is granted, since Holder takes this line as the proof of it; on
    // an earlier failure the child exits without output.
    if (::write(STDOUT_FILENO, "held\n", 5) != 5)
        return 4;
    char byte;
    // Bytes that arrive are thrown away. The loop ends at the end of input, which also comes when
    // the parent dies, so a child does not outlive its test run.
    while (::read(STDIN_FILENO, &byte, 1) > 0) { }
    return 0;
}

// A lock on a file held through an open of its own: in this process, or by another one.
class Holder {
public:
    Holder(const QString& path, FileLock::Kind kind, bool otherProcess)
    {
        if (!otherProcess) {
            m_fd = OpenForLocking(path);
            // Refuse, because a blocking call here would hang the thread that runs the test. A
            // failure is kept in m_holds, as a constructor returns nothing, and the tests check
            // Holds() first.
            m_holds = m_fd >= 0 && FileLock::Lock(m_fd, kind, FileLock::Wait::Refuse) == 0;
            return;
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
            {QLatin1String(kHoldOption), path,
                kind == FileLock::Kind::Shared ? QStringLiteral("shared") : QStringLiteral("exclusive")});
        // False if the child exits early, stays silent for kWaitMs or writes something else. The
        // five bytes come from one write, so the first read gets the whole line.
        m_holds = m_process.waitForReadyRead(kWaitMs) && m_process.readAll() == "held\n";
    }
    // Runs also when a failed check leaves the test early, so that neither a lock nor a child
    // remains.
    ~Holder() { Release(); }
    Q_DISABLE_COPY_MOVE(Holder)

    bool Holds() const { return m_holds; }

    /// Lets go as a holder does: closes the file, or ends the other process's input so that
    /// it ends normally.
    void Release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Cleared so that a second call, such as the destructor's after a test's own, does not
        // close a number that may by then belong to another file.
        m_fd = -1;
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(kWaitMs))
                m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    /// The other process killed while it holds the lock.
    void Kill()
    {
        // A kill gives the child no chance to clean up, so the kernel alone ends the lock. A
        // holder in this process has no child and would keep its lock, so this is for otherProcess
        // holders.
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }

private:
    int m_fd = -1;
    QProcess m_process;
    bool m_holds = false;
};

// A file in a temporary directory of its own.
struct Scene {
    // Declared before path, whose initializer needs it: members are initialized in the order of
    // declaration. Its destructor removes the directory with what is in it.
    QTemporaryDir dir;
    QString path;
    explicit Scene(const QString& name = QStringLiteral("file"))
        : path(dir.filePath(name))
    {
    }
    /// Names in the directory other than `path`'s.
    QStringList Others() const
    {
        // Hidden and System bring in names with a leading dot, fifos and broken links, so a
        // leftover temporary file is found whatever it is called.
        QStringList names
            = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.removeAll(QFileInfo(path).fileName());
        return names;
    }
};

} // namespace

// Lets Qt Test carry the kind in a QVariant from addColumn to QFETCH; the macro has to stand
// outside a namespace.
Q_DECLARE_METATYPE(FileLock::Kind)

class TestFileHelpers : public QObject {
    Q_OBJECT

private slots:
    void secondHolderRefusedWhileFirstHolds_data();
    void secondHolderRefusedWhileFirstHolds();
    void waitingHolderAdmittedOnceFirstLetsGo_data();
    void waitingHolderAdmittedOnceFirstLetsGo();
    void lockMovesWithItsFile();
    void openedAsAsked_data();
    void openedAsAsked();

    void replaceKeepsOwnerAndMode_data();
    void replaceKeepsOwnerAndMode();
    void failedReplaceKeepsOldFile_data();
    void failedReplaceKeepsOldFile();
    void readerOfOldFileKeepsItWhole();
};

void TestFileHelpers::secondHolderRefusedWhileFirstHolds_data()
{
    QTest::addColumn<bool>("otherProcess");
    QTest::addColumn<FileLock::Kind>("held");
    QTest::addColumn<FileLock::Kind>("asked");
    QTest::addColumn<bool>("refused");
    const FileLock::Kind exclusive = FileLock::Kind::Exclusive;
    const FileLock::Kind shared = FileLock::Kind::Shared;
    for (const bool otherProcess : {false, true}) {
        const char* where = otherProcess ? "another process" : "this process";
        QTest::addRow("%s: exclusive, then exclusive", where) << otherProcess << exclusive << exclusive << true;
        QTest::addRow("%s: exclusive, then shared", where) << otherProcess << exclusive << shared << true;
        QTest::addRow("%s: shared, then exclusive", where) << otherProcess << shared << exclusive << true;
        QTest::addRow("%s: shared, then shared", where) << otherProcess << shared << shared << false;
    }
}

void TestFileHelpers::secondHolderRefusedWhileFirstHolds()
{
    QFETCH(bool, otherProcess);
    QFETCH(FileLock::Kind, held);
    QFETCH(FileLock::Kind, asked);
    QFETCH(bool, refused);
    Scene scene;
    QVERIFY(scene.dir.isValid());
    Holder holder(scene.path, held, otherProcess);
    QVERIFY(holder.Holds());

    const int fd = OpenForLocking(scene.path);
    QVERIFY(fd >= 0);
    const int whileHeld = FileLock::Lock(fd, asked, FileLock::Wait::Refuse);
    FileLock byPath;
    // Flags 0 do not create the file, which the holder has already made. Acquire takes no kind and
    // asks for an exclusive lock, so it is refused even in the shared, then shared rows.
    const int byPathWhileHeld = byPath.Acquire(scene.path, 0, 0, FileLock::Wait::Refuse);
    const bool byPathHeld = byPath.IsHeld();
    holder.Release();
    // In the shared, then shared rows fd already has its lock and asks for it a second time, which
    // has to succeed as well.
    const int released = FileLock::Lock(fd, asked, FileLock::Wait::Refuse);
    ::close(fd);

    QCOMPARE(whileHeld, refused ? EWOULDBLOCK : 0);
    // An exclusive lock is refused by every holder.
    QCOMPARE(byPathWhileHeld, EWOULDBLOCK);
    QVERIFY(!byPathHeld);
    QCOMPARE(released, 0);
}

void TestFileHelpers::waitingHolderAdmittedOnceFirstLetsGo_data()
{
    QTest::addColumn<bool>("otherProcess");
    QTest::addColumn<bool>("killed");
    QTest::newRow("this process, released") << false << false;
    QTest::newRow("another process, released") << true << false;
    QTest::newRow("another process, killed") << true << true;
}

void TestFileHelpers::waitingHolderAdmittedOnceFirstLetsGo()
{
    QFETCH(bool, otherProcess);
    QFETCH(bool, killed);
    Scene scene;
    QVERIFY(scene.dir.isValid());
    Holder holder(scene.path, FileLock::Kind::Exclusive, otherProcess);
    QVERIFY(holder.Holds());

    // Neither 0 nor an errno value, which is positive, so it cannot be taken for a result.
    constexpr int kPending = -1;
    std::atomic<int> result {kPending};
    FileLock waiting;
    // waiting and result are declared before the thread and outlive it. No check that can return
    // may stand between here and the join: destroying a std::thread that is still joinable ends
    // the process.
    std::thread thread([&] { result = waiting.Acquire(scene.path, FileLock::kCreate, 0600, FileLock::Wait::Block); });
    QThread::msleep(kStillWaitingMs);
    const int whileHeld = result.load();
    if (killed)
        holder.Kill();
    else
        holder.Release();
    const bool admitted = WaitUntil([&] { return result.load() != kPending; }, kWaitMs);
    thread.join(); // never returns if the lock is not granted: the test's time-out reports it

    QCOMPARE(whileHeld, kPending);
    QVERIFY(admitted);
    QCOMPARE(result.load(), 0);
    QVERIFY(waiting.IsHeld());
}

void TestFileHelpers::lockMovesWithItsFile()
{
    Scene scene;
    QVERIFY(scene.dir.isValid());
    FileLock first;
    QCOMPARE(first.Acquire(scene.path, FileLock::kCreate, 0600, FileLock::Wait::Refuse), 0);
    FileLock moved(std::move(first));
    QVERIFY(!first.IsHeld());
    QVERIFY(moved.IsHeld());
    FileLock other;
    QCOMPARE(other.Acquire(scene.path, 0, 0, FileLock::Wait::Refuse), EWOULDBLOCK);

    // Taken: held until the caller closes the file.
    const int fd = moved.Take();
    QVERIFY(fd >= 0);
    QVERIFY(!moved.IsHeld());
    // Has nothing to close after Take; if it closed the file, the next Acquire would get the lock.
    moved.Release();
    QCOMPARE(other.Acquire(scene.path, 0, 0, FileLock::Wait::Refuse), EWOULDBLOCK);
    ::close(fd);
    QCOMPARE(other.Acquire(scene.path, 0, 0, FileLock::Wait::Refuse), 0);

    // Released: at once.
    other.Release();
    QCOMPARE(first.Acquire(scene.path, 0, 0, FileLock::Wait::Refuse), 0);
}

void TestFileHelpers::openedAsAsked_data()
{
    QTest::addColumn<QString>("before"); // "missing", "file", "link", "fifo", "directory", "other user's"
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("existsAfter");
    const unsigned create = FileLock::kCreate;
    const unsigned own = FileLock::kCreate | FileLock::kOwnFile;
    QTest::newRow("missing, created") << QStringLiteral("missing") << create << 0 << true;
    // Removing a lock file that nobody holds must never make one.
    QTest::newRow("missing, not created") << QStringLiteral("missing") << 0u << ENOENT << false;
    QTest::newRow("link followed") << QStringLiteral("link") << create << 0 << true;
    QTest::newRow("link not followed") << QStringLiteral("link") << unsigned(FileLock::kNoFollow) << ELOOP << true;
    QTest::newRow("own file") << QStringLiteral("file") << own << 0 << true;
    // ELOOP without kNoFollow in the flags: kOwnFile by itself refuses a link.
    QTest::newRow("own file: a link") << QStringLiteral("link") << own << ELOOP << true;
    // A plain open of a fifo for reading waits for a writer, so a lock call that did this would
    // hang instead of giving EPERM.
    QTest::newRow("own file: a fifo") << QStringLiteral("fifo") << own << EPERM << true;
    QTest::newRow("own file: a directory") << QStringLiteral("directory") << own << EISDIR << true;
    QTest::newRow("own file: another user's") << QStringLiteral("other user's") << own << EPERM << true;
}

void TestFileHelpers::openedAsAsked()
{
    QFETCH(QString, before);
    QFETCH(unsigned, flags);
    QFETCH(int, error);
    QFETCH(bool, existsAfter);
    Scene scene;
    QVERIFY(scene.dir.isValid());
    const QByteArray name = Encoded(scene.path);
    if (before == QLatin1String("file") || before == QLatin1String("other user's"))
        QVERIFY(WriteFile(scene.path, "x"));
    if (before == QLatin1String("link")) {
        QVERIFY(WriteFile(scene.dir.filePath(QStringLiteral("target")), "x"));
        QVERIFY(QFile::link(scene.dir.filePath(QStringLiteral("target")), scene.path));
    }
    if (before == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    if (before == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(scene.path));
    if (before == QLatin1String("other user's")) {
        if (::geteuid() != 0)
            QSKIP("only the superuser can give a file to another user");
        QCOMPARE(::chown(name.constData(), kOtherUser, kOtherGroup), 0);
    }

    FileLock lock;
    QCOMPARE(lock.Acquire(scene.path, flags, 0640, FileLock::Wait::Refuse), error);
    QCOMPARE(lock.IsHeld(), error == 0);
    struct stat status { };
    QCOMPARE(::lstat(name.constData(), &status) == 0, existsAfter);
    // The mode passed to Acquire goes through the umask as with any created file: 0640 stays 0640
    // under 022 and becomes 0600 under 077.
    if (before == QLatin1String("missing") && existsAfter)
        QCOMPARE(status.st_mode & 07777, 0640 & ~Umask());
}

void TestFileHelpers::replaceKeepsOwnerAndMode_data()
{
    QTest::addColumn<bool>("existed");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<bool>("otherGroup");
    QTest::newRow("new file") << false << 0 << false << false;
    QTest::newRow("mode 0640") << true << 0640 << false << false;
    QTest::newRow("mode 0600") << true << 0600 << false << false;
    QTest::newRow("set-group-id, 02750") << true << 02750 << false << false;
    QTest::newRow("another user's, 0644") << true << 0644 << true << true;
    QTest::newRow("another group's, 0660") << true << 0660 << false << true;
}

void TestFileHelpers::replaceKeepsOwnerAndMode()
{
    QFETCH(bool, existed);
    QFETCH(int, mode);
    QFETCH(bool, otherUser);
    QFETCH(bool, otherGroup);
    if ((otherUser || otherGroup) && ::geteuid() != 0)
        QSKIP("only the superuser can give a file to another user or group");
    Scene scene(QStringLiteral("machine.reg"));
    QVERIFY(scene.dir.isValid());
    const QByteArray name = Encoded(scene.path);
    if (existed) {
        QVERIFY(WriteFile(scene.path, QByteArray(5000, 'o')));
        QCOMPARE(
            ::chown(name.constData(), otherUser ? kOtherUser : ::geteuid(), otherGroup ? kOtherGroup : ::getegid()), 0);
        // After chown, because a change of owner can clear the set-group-id bit that the 02750 row
        // needs.
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
    }

    const QByteArray bytes = QByteArray(70000, 'n') + "end";
    QCOMPARE(atomic_replace::Replace(scene.path, bytes), 0);

    QCOMPARE(Contents(scene.path), bytes);
    QCOMPARE(scene.Others(), QStringList());
    struct stat status { };
    QCOMPARE(::stat(name.constData(), &status), 0);
    // Under a umask of 022 a new file gets 0644; a file that existed keeps its mode whatever the
    // umask.
    QCOMPARE(status.st_mode & 07777, existed ? mode_t(mode) : 0666 & ~Umask());
    QCOMPARE(status.st_uid, otherUser ? kOtherUser : ::geteuid());
    QCOMPARE(status.st_gid, otherGroup ? kOtherGroup : ::getegid());
}

void TestFileHelpers::failedReplaceKeepsOldFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("error");
    // A file size limit below the new content: the first write is cut short, the next one fails.
    QTest::newRow("write fails midway") << QStringLiteral("size limit") << EFBIG;
    QTest::newRow("rename fails") << QStringLiteral("directory") << EISDIR;
}

void TestFileHelpers::failedReplaceKeepsOldFile()
{
    QFETCH(QString, failure);
    QFETCH(int, error);
    Scene scene(QStringLiteral("machine.reg"));
    QVERIFY(scene.dir.isValid());
    const QByteArray old(20000, 'o');
    // In the directory row the target itself is the obstacle, so the content that must survive
    // lies inside it.
    const QString kept = failure == QLatin1String("directory") ? scene.path + QStringLiteral("/inside") : scene.path;
    if (failure == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(scene.path));
    QVERIFY(WriteFile(kept, old));

    const QByteArray bytes(64 * 1024, 'n');
    int result = 0;
    if (failure == QLatin1String("size limit")) {
        struct sigaction ignore = {};
        // By default SIGXFSZ ends the process; with the signal ignored, the write that passes the
        // limit returns EFBIG.
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous = {};
        QCOMPARE(::sigaction(SIGXFSZ, &ignore, &previous), 0);
        struct rlimit saved = {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // Only the soft limit is lowered, so that the saved value can be set again without
        // privileges. At 4096 bytes the 65536 to be written cannot fit.
        small.rlim_cur = 4096;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        result = atomic_replace::Replace(scene.path, bytes);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        QCOMPARE(::sigaction(SIGXFSZ, &previous, nullptr), 0);
    } else {
        result = atomic_replace::Replace(scene.path, bytes);
    }

    QCOMPARE(result, error);
    QCOMPARE(Contents(kept), old);
    QCOMPARE(scene.Others(), QStringList()); // the new file removed
}

void TestFileHelpers::readerOfOldFileKeepsItWhole()
{
    Scene scene(QStringLiteral("machine.reg"));
    QVERIFY(scene.dir.isValid());
    const QByteArray old = QByteArray(300000, 'o') + "old end";
    const QByteArray bytes = QByteArray(1000, 'n') + "new end";
    QVERIFY(WriteFile(scene.path, old));
    QFile reader(scene.path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QCOMPARE(reader.read(1000), old.left(1000));

    QCOMPARE(atomic_replace::Replace(scene.path, bytes), 0);

    // The open file still refers to the old content after the rename took its name away; a rewrite
    // in place would have left 1007 bytes.
    QCOMPARE(reader.readAll(), old.mid(1000));
    QCOMPARE(Contents(scene.path), bytes);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Tested before qExec, which would not know the option. mid(2) drops the program and the
    // option and leaves the path and the kind that RunHolder counts.
    if (argc >= 2 && qstrcmp(argv[1], kHoldOption) == 0)
        return RunHolder(app.arguments().mid(2));
    TestFileHelpers test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_file_helpers.moc"
