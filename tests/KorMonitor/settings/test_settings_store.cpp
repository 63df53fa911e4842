// KorMonitor's user settings: defaults, repairs written back, the bound list, comparison
// and assignment. The settings live below a temporary directory (on Windows in the
// current user's registry, which the test clears first).
#include "KorMonitor/settings/SettingsStore.h"
#include "KorMonitor/settings/UserSettingsLocation.h"
#include "tests/support/SampleSearchSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

// Each slot works on the real storage path through OpenUserSettings, redirected to m_dir where the
// platform allows it. Slots prepare or inspect the stored values through a QSettings of their own
// and let a SettingsStore load or save in between, so both directions are checked against what is
// really stored.
class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before each slot and also before each data row, so no row sees what an
    // earlier one stored.
    void init();
    void defaultsWhenNothingIsStored();
    void outOfRangeValuesAreRepaired_data();
    void outOfRangeValuesAreRepaired();
    void boundListKeepsValidEntriesWithoutConflicts();
    void saveThenLoadKeepsEverything();
    void windowComparisonIgnoresIntervalsAndOrder();
    void eachFieldCounts_data();
    void eachFieldCounts();
    void assignmentFromEachOtherDoesNotDeadlock();
    void unreadableSettingsAreNotOverwritten();
    void unreadableSettingsAreCopiedAside();
    void failedSaveIsReported();

private:
    // Lives as long as the test object, so the directory outlasts the slots and is deleted with
    // its contents afterwards.
    QTemporaryDir m_dir;
};

void TestSettingsStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Has to come before the first OpenUserSettings: setPath does not affect QSettings objects
    // that already exist. Both formats are redirected, so it does not matter which of them the
    // settings use.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
}

void TestSettingsStore::init()
{
    // The temporary QSettings is destroyed at the end of the statement, which writes the cleared
    // state out before the slot opens the settings again.
    OpenUserSettings()->clear();
}

void TestSettingsStore::defaultsWhenNothingIsStored()
{
    SettingsStore store;
    store.Load();
    const SearchSettings settings = store.GetSearchSettings();
    QVERIFY(settings.UsePassive && settings.UseActive && settings.UseDns && settings.Resolve);
    QCOMPARE(settings.PassivePort, quint16(22222));
    QCOMPARE(settings.ActivePort, quint16(5555));
    QCOMPARE(settings.Interval, 10u);
    QCOMPARE(settings.UpdateSelectedInterval, 2u);
    QCOMPARE(settings.UpdateUnselectedInterval, 15u);
    QCOMPARE(settings.SendRecvTimeout, 10u);
    QVERIFY(store.GetBoundAgents().isEmpty());
    // Written back at once.
    const std::unique_ptr<QSettings> stored = OpenUserSettings();
    // Read through separate settings, so this sees what Load stored and not what the store holds
    // in memory.
    QCOMPARE(stored->value(QStringLiteral("Search/PassivePort")).toInt(), 22222);
    QCOMPARE(stored->value(QStringLiteral("Settings/SendRecvTimeout")).toUInt(), 10u);
    // The key is written even when the list is empty, so contains() is checked, not the value.
    QVERIFY(stored->contains(QStringLiteral("Settings/Managers")));
}

void TestSettingsStore::outOfRangeValuesAreRepaired_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<uint>("loaded");
    QTest::newRow("PassivePort 0") << "Search/PassivePort" << QVariant(0) << 22222u;
    // Cut to 16 bits, 70000 would be 4464, a usable port; the default is expected instead, so the
    // range has to be checked before narrowing.
    QTest::newRow("PassivePort 70000") << "Search/PassivePort" << QVariant(70000) << 22222u;
    QTest::newRow("ActivePort text") << "Search/ActivePort" << QVariant(QStringLiteral("abc")) << 5555u;
    QTest::newRow("Interval 0") << "Search/Interval" << QVariant(0) << 10u;
    // 601 is just above the upper limit and goes back to the default 10, not down to 600; the next
    // row shows that 600 itself is kept.
    QTest::newRow("Interval 601") << "Search/Interval" << QVariant(601) << 10u;
    QTest::newRow("Interval 600 kept") << "Search/Interval" << QVariant(600) << 600u;
    QTest::newRow("SendRecvTimeout 0") << "Settings/SendRecvTimeout" << QVariant(0) << 10u;
    QTest::newRow("UpdateSelectedInterval 1 kept") << "Settings/UpdateSelectedInterval" << QVariant(1) << 1u;
}

void TestSettingsStore::outOfRangeValuesAreRepaired()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(uint, loaded);
    // Stored as raw text or number, past the checks of SettingsStore, and flushed when the
    // temporary goes at the end of the line.
    OpenUserSettings()->setValue(key, stored);
    SettingsStore store;
    store.Load();
    const SearchSettings settings = store.GetSearchSettings();
    // Picks the field by the end of the key, with Interval as the fallback. A row for a key
    // without a branch here, such as UpdateUnselectedInterval, would be compared with Interval, so
    // it needs a branch of its own.
    const uint value = key.endsWith(QLatin1String("PassivePort")) ? settings.PassivePort
        : key.endsWith(QLatin1String("ActivePort"))               ? settings.ActivePort
        : key.endsWith(QLatin1String("SendRecvTimeout"))          ? settings.SendRecvTimeout
        : key.endsWith(QLatin1String("UpdateSelectedInterval"))   ? settings.UpdateSelectedInterval
                                                                  : settings.Interval;
    QCOMPARE(value, loaded);
    QCOMPARE(OpenUserSettings()->value(key).toUInt(), loaded); // back in the settings after the start
}

void TestSettingsStore::boundListKeepsValidEntriesWithoutConflicts()
{
    // The second entry shares its host with the first but has another port and a name, so it
    // stays. The third is named "host1", which the nameless first entry already shows, so it is
    // dropped. The next three fail on a missing port, port 0 and an underscore.
    OpenUserSettings()->setValue(QStringLiteral("Settings/Managers"),
        QStringList {QStringLiteral("host1,80"), QStringLiteral("host1,81,Name1"), QStringLiteral("host2,80,host1,"),
            QStringLiteral("host3"), QStringLiteral("host3,0,x,"), QStringLiteral("bad_host,80,y,"),
            QStringLiteral("10.0.0.5,3185,Office,")});
    SettingsStore store;
    store.Load();
    const QVector<CBoundAgentRecord> agents = store.GetBoundAgents();
    QStringList texts;
    for (const CBoundAgentRecord& agent : agents)
        texts << agent.ToString();
    // An earlier entry wins over a later one that clashes with it, and the order is kept. The
    // texts are normalised: "host1,80" comes back as "host1,80,,".
    QCOMPARE(texts,
        (QStringList {
            QStringLiteral("host1,80,,"), QStringLiteral("host1,81,Name1,"), QStringLiteral("10.0.0.5,3185,Office,")}));
    // The shortened list is also written back, so the dropped entries are gone from the settings
    // after one Load.
    QCOMPARE(OpenUserSettings()->value(QStringLiteral("Settings/Managers")).toStringList(), texts);
}

void TestSettingsStore::saveThenLoadKeepsEverything()
{
    SettingsStore store;
    // The sample differs from the defaults in each field, so a field that was not saved or not
    // loaded shows up as its default.
    store.SetSearchSettings(SampleSearchSettings());
    store.SetBoundAgents({CBoundAgentRecord(QStringLiteral("srv.lab"), 5555, QStringLiteral("Склад"))});
    QVERIFY(store.Save());

    // A second store that has only what it loads, so nothing can come from the memory of the
    // first.
    SettingsStore loaded;
    loaded.Load();
    const SearchSettings back = loaded.GetSearchSettings();
    QCOMPARE(back.PassivePort, quint16(23000));
    QCOMPARE(back.ActivePort, quint16(6000));
    QCOMPARE(back.Interval, 30u);
    QCOMPARE(back.UpdateUnselectedInterval, 60u);
    QCOMPARE(back.SendRecvTimeout, 3u);
    QCOMPARE(back.UpdateSelectedInterval, 5u);
    QVERIFY(!back.UsePassive && !back.UseActive && !back.UseDns && !back.Resolve);
    QCOMPARE(loaded.GetBoundAgents().size(), 1);
    QCOMPARE(loaded.GetBoundAgents().first().GetName(), QStringLiteral("Склад"));
    // Covers the whole content at once, beyond the fields compared one by one above.
    QVERIFY(loaded == store);
}

void TestSettingsStore::windowComparisonIgnoresIntervalsAndOrder()
{
    SettingsStore a;
    SettingsStore b;
    const CBoundAgentRecord one(QStringLiteral("a1"), 1, QString());
    const CBoundAgentRecord two(QStringLiteral("b2"), 2, QStringLiteral("B"));
    a.SetBoundAgents({one, two});
    b.SetBoundAgents({two, one});
    SearchSettings settings;
    // The settings window does not compare these two values, so they must not make the stores
    // differ there.
    settings.Interval = 99;
    settings.SendRecvTimeout = 7;
    b.SetSearchSettings(settings);
    QVERIFY(a.SameInSettingsWindow(b));
    QVERIFY(a != b); // full equality counts the intervals ...
    b.SetSearchSettings(a.GetSearchSettings());
    QVERIFY(a == b); // ... but not the order either

    // Starts again from the defaults, so that the passive search is the one thing that differs
    // below.
    settings = SearchSettings();
    settings.UsePassive = false;
    settings.PassivePort = 1;
    a.SetSearchSettings(settings);
    settings.PassivePort = 2;
    b.SetSearchSettings(settings);
    QVERIFY(a.SameInSettingsWindow(b)); // the port of a search that is off does not count
    // Now b searches and a does not; the switch itself counts, whatever the ports are.
    settings.UsePassive = true;
    b.SetSearchSettings(settings);
    QVERIFY(!a.SameInSettingsWindow(b));

    b.SetSearchSettings(a.GetSearchSettings());
    // Both lists have two entries and each entry of b is also in a. A check that looks in one
    // direction only would call them the same; a's second entry is what b lacks.
    b.SetBoundAgents({one, one});
    QVERIFY(!a.SameInSettingsWindow(b)); // same size, not the same entries
}

// `settings` with `field` set to the sample's value, which differs from the default; false
// for a field this test does not know.
static bool ChangeField(SearchSettings* settings, const QString& field)
{
    const SearchSettings sample = SampleSearchSettings();
    // The two search switches are flipped, not taken from the sample, because the test sets them
    // itself and the sample's value could equal the current one.
    if (field == QLatin1String("UsePassive"))
        settings->UsePassive = !settings->UsePassive;
    else if (field == QLatin1String("PassivePort"))
        settings->PassivePort = sample.PassivePort;
    else if (field == QLatin1String("UseActive"))
        settings->UseActive = !settings->UseActive;
    else if (field == QLatin1String("ActivePort"))
        settings->ActivePort = sample.ActivePort;
    else if (field == QLatin1String("UseDns"))
        settings->UseDns = sample.UseDns;
    else if (field == QLatin1String("Interval"))
        settings->Interval = sample.Interval;
    else if (field == QLatin1String("UpdateSelectedInterval"))
        settings->UpdateSelectedInterval = sample.UpdateSelectedInterval;
    else if (field == QLatin1String("UpdateUnselectedInterval"))
        settings->UpdateUnselectedInterval = sample.UpdateUnselectedInterval;
    else if (field == QLatin1String("Resolve"))
        settings->Resolve = sample.Resolve;
    else if (field == QLatin1String("SendRecvTimeout"))
        settings->SendRecvTimeout = sample.SendRecvTimeout;
    else
        return false;
    // Reached when one of the branches matched. An unknown name returns false, which the caller
    // reports as a failure with that name, so a misspelt row cannot pass unnoticed.
    return true;
}

void TestSettingsStore::eachFieldCounts_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("searchesOn"); // passive and active search, in both settings
    QTest::addColumn<bool>("monitoring"); // the Monitoring tab shows the change
    // clang-format off
    QTest::newRow("UsePassive") << "UsePassive" << true << true;
    QTest::newRow("PassivePort") << "PassivePort" << true << true;
    // With the search off the port is hidden from the tab's comparison, but full equality still
    // sees the change.
    QTest::newRow("PassivePort, search off") << "PassivePort" << false << false;
    QTest::newRow("UseActive") << "UseActive" << true << true;
    QTest::newRow("ActivePort") << "ActivePort" << true << true;
    QTest::newRow("ActivePort, search off") << "ActivePort" << false << false;
    QTest::newRow("UseDns") << "UseDns" << true << true;
    // Interval, both update intervals and the timeout are not on the Monitoring tab, so they count
    // in full equality alone.
    QTest::newRow("Interval") << "Interval" << true << false;
    QTest::newRow("UpdateSelectedInterval") << "UpdateSelectedInterval" << true << false;
    QTest::newRow("UpdateUnselectedInterval") << "UpdateUnselectedInterval" << true << false;
    QTest::newRow("Resolve") << "Resolve" << true << true;
    QTest::newRow("SendRecvTimeout") << "SendRecvTimeout" << true << false;
    // clang-format on
}

void TestSettingsStore::eachFieldCounts()
{
    QFETCH(QString, field);
    QFETCH(bool, searchesOn);
    QFETCH(bool, monitoring);
    SearchSettings before;
    // Set before the copy is made, so both settings have the same switches and differ in exactly
    // the field changed next.
    before.UsePassive = searchesOn;
    before.UseActive = searchesOn;
    SearchSettings after = before;
    QVERIFY2(ChangeField(&after, field), qPrintable(field));
    // Full equality sees every field; the Monitoring tab's comparison only its own.
    QVERIFY(after != before);
    QVERIFY(!(after == before));
    QCOMPARE(SameMonitoringFields(before, after), !monitoring);
    // Compared in both directions, since the result must not depend on which side holds the
    // change.
    QCOMPARE(SameMonitoringFields(after, before), !monitoring);

    // The stores compare their settings in the same two ways.
    const QVector<CBoundAgentRecord> bound {CBoundAgentRecord(QStringLiteral("srv.lab"), 5555, QString())};
    SettingsStore a;
    SettingsStore b;
    a.SetSearchSettings(before);
    // Both stores get the same list, so any difference comes from the search settings.
    a.SetBoundAgents(bound);
    b.SetSearchSettings(after);
    b.SetBoundAgents(bound);
    QVERIFY(a != b);
    QCOMPARE(a.SameInSettingsWindow(b), !monitoring);
    // Taking the change back has to make the stores equal again in both comparisons, so nothing of
    // the earlier settings may linger.
    b.SetSearchSettings(before);
    QVERIFY(a == b);
    QVERIFY(a.SameInSettingsWindow(b));
}

// Two threads assign a to b and b to a at the same time. If AssignFrom locked its own store first
// and then the other, each thread could hold one lock and wait for the other for ever; the many
// rounds make such an overlap likely. A deadlock would show as a test that hangs in join().
void TestSettingsStore::assignmentFromEachOtherDoesNotDeadlock()
{
    SettingsStore a;
    SettingsStore b;
    a.SetBoundAgents({CBoundAgentRecord(QStringLiteral("a1"), 1, QString())});
    std::thread left([&] {
        for (int i = 0; i < 20000; ++i)
            a.AssignFrom(b);
    });
    std::thread right([&] {
        for (int i = 0; i < 20000; ++i)
            b.AssignFrom(a);
    });
    left.join();
    right.join();
    // Whichever assignment comes last makes its target a copy of the other store, so they end
    // equal. Which of the two lists survives depends on timing and is not checked.
    QVERIFY(a == b);
}


// The file behind the user settings (on Linux a text file; the damage below is Qt's own
// idea of a malformed one).
static QString SettingsFile()
{
    return OpenUserSettings()->fileName();
}

void TestSettingsStore::unreadableSettingsAreNotOverwritten()
{
#ifdef Q_OS_WIN
    // QSKIP returns from the slot, so nothing below it runs on Windows.
    QSKIP("the registry cannot be made unreadable for its own user here");
#endif
    SettingsStore saved;
    saved.SetBoundAgents({CBoundAgentRecord(QStringLiteral("10.0.0.5"), 3185, QStringLiteral("Office"))});
    QVERIFY(saved.Save());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::Append));
    // A section header without its closing bracket. It is appended after a good save, so the file
    // still holds a list worth keeping.
    file.write("[damaged\n");
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Taken after the damage: the comparison below is byte for byte with the damaged file, not
    // with the saved one.
    const QByteArray before = file.readAll();
    file.close();

    SettingsStore store;
    // Load normally writes defaults and repairs back, as the earlier slots check. After a read
    // error that would replace the user's list with an empty one, so here it must write nothing.
    store.Load();
    QVERIFY(store.GetBoundAgents().isEmpty()); // this run goes on without them ...
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before); // ... but the stored list is still there for the next
}

/// Removes a copy made by BackUpUnreadableUserSettings.
static void RemoveCopy(const QString& copy)
{
#ifdef Q_OS_WIN
    // The copy is a registry key, and remove() takes a name relative to the opened key, so the
    // parent is opened and the last path component removed from it.
    const int split = copy.lastIndexOf(QLatin1Char('\\'));
    QSettings(copy.left(split), QSettings::NativeFormat).remove(copy.mid(split + 1));
#else
    QFile::remove(copy);
#endif
}

void TestSettingsStore::unreadableSettingsAreCopiedAside()
{
    // On Windows the copy is a registry key beside the settings' key, elsewhere a file beside
    // the settings' file; either opens as settings of its own.
    SettingsStore saved;
    saved.SetSearchSettings(SampleSearchSettings());
    saved.SetBoundAgents({CBoundAgentRecord(QStringLiteral("10.0.0.5"), 3185, QStringLiteral("Склад"))});
    QVERIFY(saved.Save());
    // The stored text is kept for the comparison with the first copy, which is read in the same
    // form.
    const QStringList list = OpenUserSettings()->value(QStringLiteral("Settings/Managers")).toStringList();
    QCOMPARE(list.size(), 1);

    // Returns where the copy was put, in a form that QSettings can open directly.
    const QString first = BackUpUnreadableUserSettings();
    QVERIFY2(first.contains(QStringLiteral("Монитор защиты.unreadable")), qPrintable(first));
    // A second one never replaces the first, which may be the only one that holds the list.
    OpenUserSettings()->setValue(QStringLiteral("Settings/Managers"), QStringList());
    // The list was emptied in between, so the contents tell the copies apart: the first must still
    // hold the entry, the second must not.
    const QString second = BackUpUnreadableUserSettings();
    QVERIFY2(second.contains(QStringLiteral("Монитор защиты.unreadable-2")), qPrintable(second));
    const QStringList firstList
        = QSettings(first, QSettings::NativeFormat).value(QStringLiteral("Settings/Managers")).toStringList();
    const QStringList secondList
        = QSettings(second, QSettings::NativeFormat).value(QStringLiteral("Settings/Managers")).toStringList();
    const int port = QSettings(first, QSettings::NativeFormat).value(QStringLiteral("Search/PassivePort")).toInt();
    // The values have been read by now, and the copies go before the comparisons because a failing
    // QCOMPARE returns from the slot at once and would leave them behind.
    RemoveCopy(first);
    RemoveCopy(second);
    QCOMPARE(firstList, list);
    // The port comes from the sample, which shows that the copy holds the search settings too and
    // not just the list.
    QCOMPARE(port, 23000);
    QVERIFY(secondList.isEmpty());
    // The settings themselves are left as they are.
    QVERIFY(OpenUserSettings()->contains(QStringLiteral("Settings/Managers")));
}

void TestSettingsStore::failedSaveIsReported()
{
#ifdef Q_OS_WIN
    QSKIP("the registry cannot be made unwritable for its own user here");
#endif
    // The settings' directory cannot be made: a file stands where it would be.
    const QString directory = QFileInfo(SettingsFile()).absolutePath();
    // The directory has to go first, since a file cannot be created under a name that a directory
    // holds.
    QDir(directory).removeRecursively();
    QFile blocker(directory);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore store;
    store.SetBoundAgents({CBoundAgentRecord(QStringLiteral("10.0.0.5"), 3185, QString())});
    const bool saved = store.Save();
    // Removed before the check, so that a failure there does not leave the blocker in the way of
    // later slots.
    QFile::remove(directory);
    QVERIFY(!saved);
    QCOMPARE(store.GetBoundAgents().size(), 1); // the store keeps what it was given
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
