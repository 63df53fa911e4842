// The help launcher on Windows: it binds the HTML Help control, and without the help file beside
// the program it reports failure, also on later calls.
#include "common/OpenHelpTopic.h"

#include <QCoreApplication>
#include <QFile>

#include <QTest>

#include <windows.h>

class TestOpenHelpTopicWin : public QObject {
    Q_OBJECT

private slots:
    void missingHelpFile();
};

void TestOpenHelpTopicWin::missingHelpFile()
{
    QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/Korvan.chm")));
    QVERIFY(!::GetModuleHandleW(L"hhctrl.ocx"));
    QVERIFY(!OpenHelpTopic(QStringLiteral("kormonitor.htm")));
    QVERIFY2(::GetModuleHandleW(L"hhctrl.ocx"), "the HTML Help control was not loaded");
    QVERIFY(!OpenHelpTopic(QStringLiteral("support.htm")));
}

QTEST_MAIN(TestOpenHelpTopicWin)
#include "test_open_help_topic_win.moc"
