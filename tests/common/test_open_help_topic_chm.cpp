// The help launcher with the product's help file in the HTML Help control: Korvan.chm beside the
// program opens at each topic in one viewer window, and a missing or damaged help file fails
// without being remembered. The viewer is a real window: it needs a display.
#include "common/OpenHelpTopic.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <QTest>

#include <windows.h>

namespace {

// The help's title, which its viewer shows. It is stored in the Russian code page, which the
// viewer reads as the ANSI code page.
const QString kHelpTitle = QStringLiteral("Средства администрирования Korvan");
constexpr UINT kRussianCodePage = 1251;

QString HelpBesideProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Korvan.chm");
}

/// The viewer windows ("HH Parent"): HTML Help makes them on the calling thread.
QList<HWND> ViewerWindows()
{
    QList<HWND> windows;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM list) -> BOOL {
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (QString::fromWCharArray(name) == QStringLiteral("HH Parent"))
                reinterpret_cast<QList<HWND>*>(list)->append(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

QString WindowTitle(HWND window)
{
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    return QString::fromWCharArray(title);
}

/// Closes every viewer and lets go of the help files, as a program does at its end: HH_CLOSE_ALL
/// through the HTML Help control that the launcher loaded. The control keeps a help file open
/// until then, also after its window is gone.
void CloseHelp()
{
    using HtmlHelpW = HWND(WINAPI*)(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);
    constexpr UINT kCloseAll = 0x12; // HH_CLOSE_ALL
    if (const HMODULE control = ::GetModuleHandleW(L"hhctrl.ocx")) {
        const FARPROC entry = ::GetProcAddress(control, MAKEINTRESOURCEA(15));
        if (entry)
            reinterpret_cast<HtmlHelpW>(reinterpret_cast<void*>(entry))(nullptr, nullptr, kCloseAll, 0);
    }
}

enum class HelpFile { Missing, NotHelp, Truncated, Directory };

} // namespace

Q_DECLARE_METATYPE(HelpFile)

class TestOpenHelpTopicChm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opensTopic_data();
    void opensTopic();
    void badHelpFileFails_data();
    void badHelpFileFails();
    void failureIsNotRemembered();
    void viewerBelongsToOwner();
    // Last: Wine's control keeps the help file open after a second call into an open viewer,
    // until the process ends, so that no later test could remove or replace it.
    void opensTwiceInOneViewer();

private:
    bool PlaceHelp();
    void CheckOneViewer();

    QByteArray m_help;
};

void TestOpenHelpTopicChm::initTestCase()
{
    QVERIFY2(::GetACP() == kRussianCodePage, "needs the Russian code page (under Wine: LC_ALL=ru_RU.UTF-8)");
    QFile help(QStringLiteral(KORVAN_CHM_PATH));
    QVERIFY2(help.open(QIODevice::ReadOnly), qPrintable(help.fileName()));
    m_help = help.readAll();
    QVERIFY(m_help.startsWith("ITSF"));
}

void TestOpenHelpTopicChm::init()
{
    // A help file left by an earlier run.
    QFile::remove(HelpBesideProgram());
    QVERIFY(!QFileInfo::exists(HelpBesideProgram()));
}

void TestOpenHelpTopicChm::cleanup()
{
    CloseHelp();
    QFile::remove(HelpBesideProgram());
    QDir().rmdir(HelpBesideProgram());
}

bool TestOpenHelpTopicChm::PlaceHelp()
{
    QFile file(HelpBesideProgram());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(m_help) == m_help.size();
}

void TestOpenHelpTopicChm::CheckOneViewer()
{
    const QList<HWND> viewers = ViewerWindows();
    QCOMPARE(viewers.size(), 1);
    QVERIFY(::IsWindowVisible(viewers.front()));
    QCOMPARE(WindowTitle(viewers.front()), kHelpTitle);
}

void TestOpenHelpTopicChm::opensTopic_data()
{
    QTest::addColumn<QString>("topic");
    QTest::newRow("monitor") << QStringLiteral("kormonitor.htm");
    QTest::newRow("control") << QStringLiteral("korcontrol.htm");
    QTest::newRow("support") << QStringLiteral("support.htm");
}

void TestOpenHelpTopicChm::opensTopic()
{
    QFETCH(QString, topic);
    QVERIFY(PlaceHelp());
    QVERIFY(OpenHelpTopic(topic));
    CheckOneViewer();
}

void TestOpenHelpTopicChm::badHelpFileFails_data()
{
    QTest::addColumn<HelpFile>("help");
    QTest::newRow("missing") << HelpFile::Missing;
    QTest::newRow("not a help file") << HelpFile::NotHelp;
    QTest::newRow("truncated") << HelpFile::Truncated;
    QTest::newRow("a directory") << HelpFile::Directory;
}

void TestOpenHelpTopicChm::badHelpFileFails()
{
    QFETCH(HelpFile, help);
    QFile file(HelpBesideProgram());
    switch (help) {
    case HelpFile::Missing:
        break;
    case HelpFile::NotHelp:
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(4096, 'x')) == 4096);
        break;
    case HelpFile::Truncated:
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Cut inside the directory that follows the header.
        QVERIFY(file.write(m_help.left(1024)) == 1024);
        break;
    case HelpFile::Directory:
        QVERIFY(QDir().mkdir(HelpBesideProgram()));
        break;
    }
    file.close();
    QVERIFY(!OpenHelpTopic(QStringLiteral("kormonitor.htm")));
    QVERIFY(ViewerWindows().isEmpty());
}

void TestOpenHelpTopicChm::failureIsNotRemembered()
{
    QVERIFY(!OpenHelpTopic(QStringLiteral("kormonitor.htm")));
    QVERIFY(PlaceHelp());
    QVERIFY(OpenHelpTopic(QStringLiteral("kormonitor.htm")));
    CheckOneViewer();
    CloseHelp();
    QVERIFY(ViewerWindows().isEmpty());
    QVERIFY(QFile::remove(HelpBesideProgram()));
    QVERIFY(!OpenHelpTopic(QStringLiteral("kormonitor.htm")));
}

void TestOpenHelpTopicChm::viewerBelongsToOwner()
{
    // A window that stays on top, as KorMonitor's main window may: the viewer it owns stays in
    // front of it.
    const HWND owner = ::CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
        400, 300, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    QVERIFY(owner);
    QVERIFY(PlaceHelp());
    const bool opened = OpenHelpTopic(QStringLiteral("kormonitor.htm"), reinterpret_cast<quintptr>(owner));
    const QList<HWND> viewers = ViewerWindows();
    const HWND viewerOwner = viewers.size() == 1 ? ::GetWindow(viewers.front(), GW_OWNER) : nullptr;
    CloseHelp();
    ::DestroyWindow(owner);
    QVERIFY(opened);
    QCOMPARE(viewers.size(), 1);
    QCOMPARE(viewerOwner, owner);
}

void TestOpenHelpTopicChm::opensTwiceInOneViewer()
{
    QVERIFY(PlaceHelp());
    QVERIFY(OpenHelpTopic(QStringLiteral("kormonitor.htm")));
    QVERIFY(OpenHelpTopic(QStringLiteral("support.htm")));
    CheckOneViewer();
}

QTEST_GUILESS_MAIN(TestOpenHelpTopicChm)
#include "test_open_help_topic_chm.moc"
