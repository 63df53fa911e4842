// The Manager's executable from a service's command, and the product version read from the file.
#include "KorControl/ExecutableVersion.h"
#include "generated/TestPrograms.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestExecutableVersion : public QObject {
    Q_OBJECT

private slots:
    void executableFile_data();
    void executableFile();
    void format();
    void productVersion_data();
    void productVersion();
    void missingFile();
};

void TestExecutableVersion::executableFile_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");

    QTest::newRow("plain") << "C:\\Korvan\\manager.exe"
                           << "C:\\Korvan\\manager.exe";
    QTest::newRow("quoted") << "\"C:\\Program Files\\Korvan\\manager.exe\""
                            << "C:\\Program Files\\Korvan\\manager.exe";
    QTest::newRow("quoted with arguments") << "\"C:\\Program Files\\Korvan\\manager.exe\" --service --tcp-port 5555"
                                           << "C:\\Program Files\\Korvan\\manager.exe";
    QTest::newRow("line feed and spaces") << "\n\"C:\\Korvan\\manager.exe\"  "
                                          << "C:\\Korvan\\manager.exe";
    QTest::newRow("trailing spaces") << "/usr/lib/korvan/manager  "
                                     << "/usr/lib/korvan/manager";
    QTest::newRow("only a quote") << "\""
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestExecutableVersion::executableFile()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QCOMPARE(ServiceExecutableFile(command), file);
}

void TestExecutableVersion::format()
{
    QCOMPARE(FormatProductVersion(3, 8, 44), QStringLiteral("3.08.0044"));
    QCOMPARE(FormatProductVersion(3, 8, 45), QStringLiteral("3.08.0045"));
    QCOMPARE(FormatProductVersion(10, 123, 65535), QStringLiteral("10.123.65535"));
}

void TestExecutableVersion::productVersion_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("version");

#ifdef Q_OS_WIN
    // The stand-in Manager carries its version in its version resource; this test carries none.
    QFile manager(QStringLiteral(MANAGER_SIM_PATH));
    QVERIFY(manager.open(QIODevice::ReadOnly));
    QTest::newRow("version resource") << manager.readAll() << true << "3.08.0044";
    QFile self(QCoreApplication::applicationFilePath());
    QVERIFY(self.open(QIODevice::ReadOnly));
    QTest::newRow("no version resource") << self.readAll() << false << "";
#else
    const QByteArray junk(4000, '\x7f');
    QTest::newRow("record") << junk + "KorvanProductVersion=3.08.0044" + '\0' + junk << true << "3.08.0044";
    QTest::newRow("unpadded") << junk + "KorvanProductVersion=3.8.45" + '\0' << true << "3.08.0045";
    QTest::newRow("first record not a version")
        << junk + "KorvanProductVersion=" + '\0' + junk + "KorvanProductVersion=3.08.0044" + '\0' << true
        << "3.08.0044";
    QTest::newRow("no record") << junk << false << "";
    QTest::newRow("record at the end without its zero") << junk + "KorvanProductVersion=3.08.0044" << false << "";
    QTest::newRow("too long") << "KorvanProductVersion=3.08.00440000000000000" + QByteArray(1, '\0') << false << "";
    QTest::newRow("letters") << "KorvanProductVersion=3.08.beta" + QByteArray(1, '\0') << false << "";
    QTest::newRow("empty file") << QByteArray() << false << "";
#endif
}

void TestExecutableVersion::productVersion()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, found);
    QFETCH(QString, version);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("manager.exe")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    file.close();

    const ProductVersionRead read = ReadProductVersion(file.fileName());
    QCOMPARE(read.found, found);
    QCOMPARE(read.error, 0u);
    QCOMPARE(read.text, version);
}

void TestExecutableVersion::missingFile()
{
    QTemporaryDir dir;
    const ProductVersionRead read = ReadProductVersion(dir.filePath(QStringLiteral("missing.exe")));
    QVERIFY(!read.found);
    QVERIFY(read.text.isEmpty());
}

QTEST_GUILESS_MAIN(TestExecutableVersion)

#include "test_executable_version.moc"
