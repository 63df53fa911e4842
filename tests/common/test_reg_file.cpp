// The registry export file that holds the machine's keys on Linux.
#include "ManagerConfigStore.h"
#include "RegFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestRegFile : public QObject {
    Q_OBJECT

private slots:
    void roundTrip();
    void readsWhatTheRegistryEditorWrites();
    void rejects_data();
    void rejects();
    void unreadableFileIsNeverOverwritten();
    void writtenFileIsAnExport();
    void refusedWriteIsAccessDenied();
};

void TestRegFile::roundTrip()
{
    RegFile file;
    RegFile::Key& key = file.Ensure(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Quenmark\\Korvan\\Менеджер защиты\\Log"));
    key.Set({QStringLiteral("Path"), MachineRegistry::kTypeSz, QByteArray("C\0:\0\\\0\"\0\0\0", 10)});
    key.Set({QStringLiteral("Lifetime"), MachineRegistry::kTypeDword, QByteArray("\x1e\0\0\0", 4)});
    QByteArray longList;
    for (int i = 0; i < 60; ++i)
        longList += QByteArray("1\0.\0", 4);
    longList += QByteArray(4, '\0');
    key.Set({QStringLiteral("MonitoringAddrs"), MachineRegistry::kTypeMultiSz, longList});
    key.Set({QStringLiteral("Expand"), MachineRegistry::kTypeExpandSz, QByteArray("%\0T\0%\0\0\0", 8)});
    key.Set({QString(), MachineRegistry::kTypeBinary, QByteArray("\x01\xff", 2)});
    key.Set({QStringLiteral("Embedded"), MachineRegistry::kTypeSz, QByteArray("a\0\0\0b\0\0\0", 8)});

    const QString text = file.Serialize();
    const std::optional<RegFile> back = RegFile::Parse(text);
    QVERIFY(back);
    const RegFile::Key* read = back->Find(QStringLiteral("hkey_local_machine\\software\\quenmark\\korvan\\менеджер защиты\\log"));
    QVERIFY(read);
    QCOMPARE(read->values.size(), key.values.size());
    for (const RegFile::Value& value : key.values) {
        const RegFile::Value* other = read->Find(value.name);
        QVERIFY(other);
        QCOMPARE(other->type, value.type);
        QCOMPARE(other->data, value.data);
    }
    QVERIFY(text.contains(QLatin1String("\"Path\"=\"C:\\\\\\\"\"")));
    QVERIFY(text.contains(QLatin1String("\"Lifetime\"=dword:0000001e")));
    for (const QString& line : text.split(QLatin1String("\r\n")))
        QVERIFY2(line.size() < 80, qPrintable(line));
}

void TestRegFile::readsWhatTheRegistryEditorWrites()
{
    const QString text = QStringLiteral(
        "\xFEFFWindows Registry Editor Version 5.00\r\n\r\n"
        "; comment\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n"
        "\"A\"=dword:00000007\r\n"
        "\"B\"=hex(7):31,00,2e,00,\\\r\n"
        "  00,00,00,00\r\n"
        "@=\"default\"\r\n");
    const std::optional<RegFile> file = RegFile::Parse(text);
    QVERIFY(file);
    const RegFile::Key* key = file->Find(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\X"));
    QVERIFY(key);
    QCOMPARE(key->Find(QStringLiteral("a"))->data, QByteArray("\x07\0\0\0", 4));
    QCOMPARE(key->Find(QStringLiteral("B"))->type, MachineRegistry::kTypeMultiSz);
    QCOMPARE(key->Find(QStringLiteral("B"))->data, QByteArray("1\0.\0\0\0\0\0", 8));
    QCOMPARE(key->Find(QString())->type, MachineRegistry::kTypeSz);
}

void TestRegFile::rejects_data()
{
    QTest::addColumn<QString>("text");
    const QString header = QStringLiteral("Windows Registry Editor Version 5.00\n");
    QTest::newRow("no header") << "[HKEY_LOCAL_MACHINE\\X]\n";
    QTest::newRow("old header") << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n";
    QTest::newRow("value before any key") << header + QStringLiteral("\"A\"=dword:1\n");
    QTest::newRow("key deletion") << header + QStringLiteral("[-HKEY_LOCAL_MACHINE\\X]\n");
    QTest::newRow("value deletion") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\n\"A\"=-\n");
    QTest::newRow("bad dword") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\n\"A\"=dword:1234567890\n");
    QTest::newRow("bad hex") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\n\"A\"=hex:1g\n");
    QTest::newRow("unterminated string") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\n\"A\"=\"abc\n");
    QTest::newRow("garbage line") << header + QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\nhello\n");
}

void TestRegFile::rejects()
{
    QFETCH(QString, text);
    QVERIFY(!RegFile::Parse(text));
}

void TestRegFile::unreadableFileIsNeverOverwritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    const QByteArray damaged = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Quenmark\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    const ManagerSettings loaded = store.Load();
    QCOMPARE(loaded.tcpPort, quint16(5555));
    QCOMPARE(store.Save(loaded), MachineRegistry::kErrorBadDatabase);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), damaged);
}

void TestRegFile::writtenFileIsAnExport()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    store.Load();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith(QLatin1String("Windows Registry Editor Version 5.00\r\n")));
    QVERIFY(text.contains(QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\Quenmark\\Korvan\\Менеджер защиты\\Service]")));
    QVERIFY(text.contains(QLatin1String("\"TcpPort\"=dword:000015b3")));
    QVERIFY(RegFile::Parse(text));
    QVERIFY(!QFile::exists(path + QLatin1String(".tmp")));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files), QStringList{QStringLiteral("machine.reg")});
}

void TestRegFile::refusedWriteIsAccessDenied()
{
    if (::geteuid() == 0)
        QSKIP("the superuser may write anything; this case runs again as an ordinary user");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("KORVAN_REGISTRY_FILE", path.toUtf8());
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    QCOMPARE(store.Save(ManagerSettings()), 0u);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ManagerSettings changed;
    changed.tcpPort = 6000;
    QCOMPARE(store.Save(changed), MachineRegistry::kErrorAccessDenied);
    QCOMPARE(store.Load().tcpPort, quint16(5555)); // readable, and unchanged
}

QTEST_GUILESS_MAIN(TestRegFile)
#include "test_reg_file.moc"
