// The help launcher on POSIX: the page help/<topic> beside the executable, opened through the
// desktop's viewer, here a stand-in xdg-open of the test's own that records its argument.
//
// The offscreen platform has no desktop services; the VNC platform has the same generic ones as
// X11 and Wayland, and its server listens only inside the test's private network namespace.
#include "common/OpenHelpTopic.h"

#include "tests/support/NetnsGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <QTest>

namespace {

// Each row of a data table may lay out a help page and an executable xdg-open script, then calls
// OpenHelpTopic and compares its answer with the one expected. initTestCase first narrows PATH to
// a temporary directory, so a row without the script has no viewer to find. When the topic should
// open, the script writes its argument to a record file in another process; the test waits for
// that file and turns the URL in it back into a path. cleanup removes page, script and record
// between rows, so no row sees what an earlier one left.
enum class Page { None, InHelp, BesideHelp };

bool WriteFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
        && file.setPermissions(permissions);
}

} // namespace

Q_DECLARE_METATYPE(Page)

class TestOpenHelpTopic : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void open_data();
    void open();

private:
    QTemporaryDir m_viewerDir;
    QString m_viewer;
    QString m_record;
    QString m_helpDir;
    QString m_pageName;
};

void TestOpenHelpTopic::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("the VNC platform listens on the network: run it through netns-run.sh (ctest does)");
    QVERIFY(m_viewerDir.isValid());
    m_viewer = m_viewerDir.filePath(QStringLiteral("xdg-open"));
    m_record = m_viewerDir.filePath(QStringLiteral("opened.txt"));
    // Nothing but the stand-in can be found as a viewer.
    qputenv("PATH", QFile::encodeName(m_viewerDir.path()));
    for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
             "GNOME_DESKTOP_SESSION_ID"})
        qunsetenv(name);
    m_helpDir = QCoreApplication::applicationDirPath() + QStringLiteral("/help");
    // The help directory is shared by whatever runs beside this executable; the process id keeps
    // the page apart from real pages and from a parallel run.
    m_pageName = QStringLiteral("test-help-%1.htm").arg(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(m_helpDir));
}

void TestOpenHelpTopic::cleanup()
{
    QFile::remove(m_helpDir + QLatin1Char('/') + m_pageName);
    QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + m_pageName);
    QFile::remove(m_viewer);
    QFile::remove(m_record);
}

void TestOpenHelpTopic::cleanupTestCase()
{
    QDir().rmdir(m_helpDir); // only when no one else's page is left there
}

void TestOpenHelpTopic::open_data()
{
    // Has to give the same name as m_pageName: open() creates the page under that name and asks
    // for the topic built from this one.
    const QString name = QStringLiteral("test-help-%1.htm").arg(QCoreApplication::applicationPid());
    QTest::addColumn<Page>("page");
    QTest::addColumn<bool>("viewer");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<bool>("opened");
    QTest::newRow("page") << Page::InHelp << true << name << true;
    QTest::newRow("missing page") << Page::None << true << name << false;
    QTest::newRow("no viewer") << Page::InHelp << false << name << false;
    QTest::newRow("empty topic") << Page::InHelp << true << QString() << false;
    // The page does exist at help/../<name>, so a false result here means the topic was refused,
    // not that its file was missing.
    QTest::newRow("topic outside the help") << Page::BesideHelp << true << QStringLiteral("../") + name << false;
    QTest::newRow("absolute topic") << Page::BesideHelp << true
                                    << QCoreApplication::applicationDirPath() + QLatin1Char('/') + name << false;
}

void TestOpenHelpTopic::open()
{
    QFETCH(Page, page);
    QFETCH(bool, viewer);
    QFETCH(QString, topic);
    QFETCH(bool, opened);
    const QString pagePath = (page == Page::BesideHelp ? QCoreApplication::applicationDirPath() : m_helpDir)
        + QLatin1Char('/') + m_pageName;
    if (page != Page::None)
        QVERIFY(WriteFile(pagePath, "<html><body>Справка</body></html>", QFile::ReadOwner | QFile::WriteOwner));
    if (viewer) {
        // The record is written as opened.txt.part and then renamed, so once opened.txt exists it
        // is complete. mv needs its full path because PATH holds nothing but the viewer's
        // directory.
        const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + QFile::encodeName(m_record)
            + ".part' && /bin/mv '" + QFile::encodeName(m_record) + ".part' '" + QFile::encodeName(m_record) + "'\n";
        QVERIFY(WriteFile(m_viewer, script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QCOMPARE(OpenHelpTopic(topic), opened);
    if (!opened)
        return;
    // The script runs in its own process and may finish after OpenHelpTopic has returned, so the
    // record is polled for up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_record), 20000);
    QFile record(m_record);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QUrl url(QString::fromUtf8(record.readAll().trimmed()));
    QCOMPARE(url.scheme(), QStringLiteral("file"));
    QCOMPARE(url.toLocalFile(), pagePath);
}

QTEST_MAIN(TestOpenHelpTopic)
#include "test_open_help_topic.moc"
