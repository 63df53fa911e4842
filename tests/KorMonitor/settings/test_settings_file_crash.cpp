// KorMonitor's settings file against saves killed at any moment: the bound list is always the
// old or the new one, whole; what a killed save leaves never holds up the next one nor piles up.
#include "tests/support/KilledWriter.h"
#include "KorMonitor/settings/SettingsStore.h"
#include "KorMonitor/settings/UserSettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

constexpr int kKills = 150;
constexpr uint kInterval = 37; // the same in both versions, so that a lost search group shows

// Two bound lists of different lengths.
QVector<CBoundAgentRecord> BoundList(int which)
{
    if (which == 0)
        return {CBoundAgentRecord(QStringLiteral("10.0.0.5"), 3185, QStringLiteral("Office")),
            CBoundAgentRecord(QStringLiteral("10.0.0.6"), 3186, QStringLiteral("Store")),
            CBoundAgentRecord(QStringLiteral("server-a.example"), 5555, QStringLiteral("Main"))};
    return {CBoundAgentRecord(QStringLiteral("192.168.40.11"), 6001, QStringLiteral("Warehouse north")),
        CBoundAgentRecord(QStringLiteral("192.168.40.12"), 6002, QStringLiteral("Warehouse south")),
        CBoundAgentRecord(QStringLiteral("192.168.40.13"), 6003, QStringLiteral("Accounts")),
        CBoundAgentRecord(QStringLiteral("branch-b.example"), 6004, QStringLiteral("Branch office B")),
        CBoundAgentRecord(QStringLiteral("192.168.40.15"), 6005, QStringLiteral("Reception"))};
}

QStringList StoredForm(const QVector<CBoundAgentRecord>& list)
{
    QStringList entries;
    for (const CBoundAgentRecord& record : list)
        entries << record.ToString();
    return entries;
}

bool Save(int which)
{
    SettingsStore store;
    SearchSettings search;
    search.Interval = kInterval;
    store.SetSearchSettings(search);
    store.SetBoundAgents(BoundList(which));
    return store.Save();
}

void UseSettingsBelow(const QString& directory)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory);
}

// The bound list as stored, "A" or "B", or what is wrong with the file. Read from a copy under
// a name of its own, so that nothing Qt cached of an earlier read is used.
QString StoredVersion(const QString& path)
{
    static int copies = 0;
    const QString copy = QFileInfo(path).absolutePath() + QStringLiteral("/../check-%1.ini").arg(++copies);
    if (!QFile::copy(path, copy))
        return QStringLiteral("unreadable or missing");
    QString result;
    {
        QSettings stored(copy, QSettings::IniFormat);
        const QStringList entries = stored.value(QStringLiteral("Settings/Managers")).toStringList();
        const uint interval = stored.value(QStringLiteral("Search/Interval")).toUInt();
        if (stored.status() != QSettings::NoError)
            result = QStringLiteral("damaged");
        else if (interval != kInterval)
            result = QStringLiteral("search settings lost");
        else if (entries == StoredForm(BoundList(0)))
            result = QStringLiteral("A");
        else if (entries == StoredForm(BoundList(1)))
            result = QStringLiteral("B");
        else
            result = QStringLiteral("bound list of %1 entries: %2")
                         .arg(entries.size())
                         .arg(entries.join(QLatin1Char('|')));
    }
    QFile::remove(copy);
    return result;
}

// Names beside the file other than the file and the writers' lock; Qt's lock file and Qt's
// new files ("<file>." and six letters, never removed: see UserSettingsWriteLock) apart.
QStringList Leftovers(const QString& path, bool* qtLock, int* qtNewFiles)
{
    const QFileInfo info(path);
    QStringList names
        = info.absoluteDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(info.fileName());
    names.removeAll(info.fileName() + QStringLiteral(".writelock"));
    *qtLock = names.removeAll(info.fileName() + QStringLiteral(".lock")) > 0;
    const QRegularExpression qtNew(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName()) + QStringLiteral("\\.[A-Za-z]{6}")));
    const int before = names.size();
    names.erase(std::remove_if(
                    names.begin(), names.end(), [&qtNew](const QString& name) { return qtNew.match(name).hasMatch(); }),
        names.end());
    *qtNewFiles = before - names.size();
    return names;
}

// The writer: settings below `directory`; saves list `first`, then the other, and so on.
int RunSettingsWriter(const QStringList& arguments)
{
    if (arguments.size() != 3)
        return 4;
    UseSettingsBelow(arguments.at(0));
    const int first = arguments.at(1).toInt();
    return killed_writer::RunWriter(arguments.at(2).toInt(), [&](int i) { return Save((first + i) % 2); });
}

} // namespace

class TestSettingsFileCrash : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void killedSavesLeaveOldOrNewList();
    void leftoversOfKilledSavesAreCleared_data();
    void leftoversOfKilledSavesAreCleared();

private:
    QString m_root; ///< the settings' directory, for the writers
    QString m_path;
};

void TestSettingsFileCrash::initTestCase()
{
    // Settings of its own, below a scratch directory, for this process and its writers.
    static QTemporaryDir directory;
    QVERIFY(directory.isValid());
    m_root = directory.path();
    UseSettingsBelow(m_root);
    m_path = OpenUserSettings()->fileName();
    QVERIFY(m_path.startsWith(directory.path()));
}

void TestSettingsFileCrash::killedSavesLeaveOldOrNewList()
{
    QVERIFY(Save(0));
    QCOMPARE(StoredVersion(m_path), QStringLiteral("A"));

    int saves = 0;
    QMap<QString, int> seen;
    int qtLocks = 0;
    int qtNewFiles = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const QString first = QString::number(QRandomGenerator::global()->bounded(2));
        const QString failure = killed_writer::RunAndKill({m_root, first, QStringLiteral("1000000")}, &saves);
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(failure)));
        const QString version = StoredVersion(m_path);
        QVERIFY2(version == QLatin1String("A") || version == QLatin1String("B"),
            qPrintable(QStringLiteral("after kill %1: %2").arg(kill).arg(version)));
        ++seen[version];
        // A killed save leaves at most Qt's lock and a new file of Qt's.
        bool qtLock = false;
        const QStringList leftovers = Leftovers(m_path, &qtLock, &qtNewFiles);
        qtLocks += qtLock ? 1 : 0;
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1Char(' '))));
    }
    // A save that runs to its end clears the lock the last killed one left.
    QCOMPARE(killed_writer::RunToEnd({m_root, QStringLiteral("1"), QStringLiteral("1")}, &saves), QString());
    QCOMPARE(StoredVersion(m_path), QStringLiteral("B"));
    bool qtLock = false;
    QCOMPARE(Leftovers(m_path, &qtLock, &qtNewFiles), QStringList());
    QVERIFY(!qtLock);

    qInfo("settings file: %d kills, %d saves completed; bound list seen after a kill: A x%d, B x%d; "
          "Qt's lock file left by %d kills, Qt's new files left: %d",
        kKills, saves, seen.value(QStringLiteral("A")), seen.value(QStringLiteral("B")), qtLocks, qtNewFiles);
    QCOMPARE(seen.size(), 2);
}

void TestSettingsFileCrash::leftoversOfKilledSavesAreCleared_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("removed");
    // Qt's lock file of a writer killed before it wrote its process id: Qt itself would wait
    // half a minute for it.
    QTest::newRow("empty Qt lock") << QStringLiteral(".lock") << QByteArray() << true;
    // One naming a writer on another machine, which Qt cannot check either: nobody holds it.
    QTest::newRow("Qt lock from elsewhere")
        << QStringLiteral(".lock") << QByteArray("2147483646\nKorMonitor\nother-host\n") << true;
    // Qt's new file ("<file>." and six letters) not renamed over the file stays: the name
    // cannot be told from a user's own file.
    QTest::newRow("Qt new file") << QStringLiteral(".QkZwYb") << QByteArray("[Settings]\nManagers=10.0.0.5") << false;
    QTest::newRow("user's backup, six letters") << QStringLiteral(".backup") << QByteArray("x") << false;
    // Anything else stays.
    QTest::newRow("five letters") << QStringLiteral(".QkZwY") << QByteArray("x") << false;
    QTest::newRow("seven letters") << QStringLiteral(".QkZwYbc") << QByteArray("x") << false;
    QTest::newRow("digit") << QStringLiteral(".QkZ3Yb") << QByteArray("x") << false;
    QTest::newRow("backup") << QStringLiteral(".bak") << QByteArray("x") << false;
    QTest::newRow("Qt's removal lock") << QStringLiteral(".lock.rmlock") << QByteArray("x") << false;
}

void TestSettingsFileCrash::leftoversOfKilledSavesAreCleared()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, content);
    QFETCH(bool, removed);
    QVERIFY(Save(0));
    QFile leftover(m_path + suffix);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write(content);
    leftover.close();
    // Another settings file's look-alike stays too.
    const QString other = QFileInfo(m_path).absolutePath() + QStringLiteral("/Other.conf.QkZwYb");
    QVERIFY(QFile(other).open(QIODevice::WriteOnly));

    int saves = 0;
    QCOMPARE(killed_writer::RunToEnd({m_root, QStringLiteral("1"), QStringLiteral("1")}, &saves), QString());
    QCOMPARE(StoredVersion(m_path), QStringLiteral("B"));
    QCOMPARE(QFileInfo::exists(m_path + suffix), !removed);
    QVERIFY(QFileInfo::exists(other));
    QFile::remove(m_path + suffix);
    QFile::remove(other);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && qstrcmp(argv[1], killed_writer::WriterOption()) == 0)
        return RunSettingsWriter(app.arguments().mid(2));
    TestSettingsFileCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings_file_crash.moc"
