// The single-instance guard and lock within one process, and the raising of a main window.
// Processes, killed instances and users: test_single_instance_process.
#include "common/QSingleInstanceGuard.h"
#include "common/SingleInstanceLock.h"
#include "common/WindowRaise.h"

#include <QApplication>
#include <QMainWindow>
#include <QUuid>

#include <QTest>

#include <memory>

namespace {

QString UniqueKey()
{
    return QStringLiteral("si-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(13);
}

/// One of the two forms, made with a key; says whether another instance runs.
class Instance {
public:
    Instance(bool guardForm, const QString& key)
    {
        if (guardForm)
            m_guard = std::make_unique<QSingleInstanceGuard>(key);
        else
            m_lock = std::make_unique<SingleInstanceLock>(key);
    }
    bool AnotherInstanceRunning() const
    {
        return m_guard ? m_guard->AnotherInstanceRunning() : m_lock->AnotherInstanceRunning();
    }

private:
    std::unique_ptr<QSingleInstanceGuard> m_guard;
    std::unique_ptr<SingleInstanceLock> m_lock;
};

enum class Start { HiddenNormal, HiddenMaximized, MinimizedNormal, MinimizedMaximized, Shown };

/// Puts `window` (geometry already set) into the starting state.
void Prepare(QWidget& window, Start start)
{
    switch (start) {
    case Start::HiddenNormal:
        window.show();
        window.hide();
        break;
    case Start::HiddenMaximized:
        window.showMaximized();
        window.hide();
        break;
    case Start::MinimizedNormal:
        window.show();
        window.showMinimized();
        break;
    case Start::MinimizedMaximized:
        window.showMaximized();
        window.showMinimized();
        break;
    case Start::Shown:
        window.show();
        break;
    }
    // The platform reports the changes later: let them pass, so that they cannot look like a raise.
    QCoreApplication::processEvents();
}

} // namespace

Q_DECLARE_METATYPE(Start)

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void secondInstanceIsRecognised_data();
    void secondInstanceIsRecognised();
    void activationRaisesMainWindow();
    void raiseWindow_data();
    void raiseWindow();
};

void TestSingleInstance::secondInstanceIsRecognised_data()
{
    QTest::addColumn<bool>("guardForm");
    QTest::newRow("QSingleInstanceGuard") << true;
    QTest::newRow("SingleInstanceLock") << false;
}

void TestSingleInstance::secondInstanceIsRecognised()
{
    QFETCH(bool, guardForm);
    const QString key = UniqueKey();
    {
        Instance first(guardForm, key);
        QVERIFY(!first.AnotherInstanceRunning());
        Instance second(guardForm, key);
        QVERIFY(second.AnotherInstanceRunning());
        Instance third(guardForm, key);
        QVERIFY(third.AnotherInstanceRunning());
        // Another program's key is another instance.
        Instance other(guardForm, key + QStringLiteral("-other"));
        QVERIFY(!other.AnotherInstanceRunning());
    }
    // Once every holder has gone, the next one runs.
    Instance again(guardForm, key);
    QVERIFY(!again.AnotherInstanceRunning());
    Instance second(guardForm, key);
    QVERIFY(second.AnotherInstanceRunning());
}

void TestSingleInstance::activationRaisesMainWindow()
{
    const QString key = UniqueKey();
    QWidget plain; // a top-level window that is not a main window stays as it is
    plain.resize(200, 100);
    QMainWindow main;
    main.resize(400, 300);
    Prepare(main, Start::MinimizedMaximized);
    QVERIFY(main.isMinimized());

    QSingleInstanceGuard first(key);
    QVERIFY(!first.AnotherInstanceRunning());
    QSingleInstanceGuard second(key);
    QVERIFY(second.AnotherInstanceRunning());
    second.ActivateRunningInstance();

    QTRY_VERIFY_WITH_TIMEOUT(main.isVisible() && !main.isMinimized(), 20000);
    QVERIFY(main.isMaximized());
    QVERIFY(plain.isHidden());

    // Again and again: a server that kept its requests would stop accepting after a few.
    for (int i = 0; i < 40; ++i) {
        Prepare(main, Start::MinimizedMaximized);
        QSingleInstanceGuard another(key);
        QVERIFY(another.AnotherInstanceRunning());
        another.ActivateRunningInstance();
        QTRY_VERIFY_WITH_TIMEOUT(!main.isMinimized(), 20000);
    }
}

void TestSingleInstance::raiseWindow_data()
{
    QTest::addColumn<Start>("start");
    QTest::addColumn<bool>("maximized");
    QTest::newRow("hidden") << Start::HiddenNormal << false;
    QTest::newRow("hidden maximised") << Start::HiddenMaximized << true;
    QTest::newRow("minimised") << Start::MinimizedNormal << false;
    QTest::newRow("minimised from maximised") << Start::MinimizedMaximized << true;
    QTest::newRow("shown") << Start::Shown << false;
}

void TestSingleInstance::raiseWindow()
{
    QFETCH(Start, start);
    QFETCH(bool, maximized);
    QMainWindow window;
    window.setGeometry(120, 140, 400, 300);
    Prepare(window, start);
    const QSize normalSize = window.normalGeometry().size();

    RaiseWindow(&window);
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    QCOMPARE(window.isMaximized(), maximized);
    if (!maximized)
        QCOMPARE(window.size(), normalSize);

    RaiseWindow(nullptr); // nothing to raise, nothing happens
}

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
