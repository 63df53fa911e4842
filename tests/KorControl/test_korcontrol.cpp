// The control program's logic with a scripted service: the start-up checks, applying settings
// with and without a restart, OK and Cancel, the comparison with the running Manager, and the
// program's lifetime around a service operation. The settings go to the test's own registry; the
// running Manager's block is published under the test's own name.
#include "tests/KorControl/FakeServiceBackend.h"
#include "KorControl/ui/KorContorlDlg.h"
#include "KorControl/KorControl.h"
#include "common/ApplicationNames.h"
#include "common/MachineRegistry.h"
#include "common/ManagerConfigStore.h"
#include "tests/support/FindChild.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/UnwritableRegistry.h"
#include "tests/support/SampleManagerSettings.h"
#include "generated/TestPrograms.h"
#include "KorControl/ServiceControlManager.h"
#include "KorControl/ServiceErrors.h"
#include "manager-sim/SharedBlockBuilder.h"
#include "common/SharedValueBlock.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QPointer>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::vector<quint32>)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

using Call = FakeServiceBackend::Call;
constexpr quint32 kStopped = ServiceBackend::kStateStopped;
constexpr quint32 kRunning = ServiceBackend::kStateRunning;
constexpr quint32 kStartPending = ServiceBackend::kStateStartPending;
constexpr quint32 kStopPending = ServiceBackend::kStateStopPending;

const QString kDifferentText = QStringLiteral("Текущие настройки Менеджера не соответствуют сохранённым.");
const QString kMismatchText = QStringLiteral(
    "Версия Менеджера защиты Korvan не совпадает с версией Утилиты управления.\nУправление невозможно.");
const QString kRestartQuestion
    = QStringLiteral("Настройки вступят в силу после перезапуска Менеджера защиты Korvan.\nПерезапустить сейчас?");

// Settings with every field away from its default, so that what is written shows where it came from.
ManagerSettings StoredSettings()
{
    return SampleManagerSettings();
}

// A file that carries the Manager's product version as its executable would.
QString WriteManagerExecutable(const QTemporaryDir& dir, const QString& version)
{
    const QString path = dir.filePath(QStringLiteral("manager-%1.exe").arg(version));
    QByteArray content;
#ifdef Q_OS_WIN
    // The stand-in Manager with the build number of its version resource's product version changed.
    QFile source(QStringLiteral(MANAGER_SIM_PATH));
    if (!source.open(QIODevice::ReadOnly))
        qFatal("cannot read the stand-in Manager");
    content = source.readAll();
    const QByteArray signature("\xBD\x04\xEF\xFE", 4);
    const int fixed = content.indexOf(signature);
    if (fixed < 0)
        qFatal("the stand-in Manager has no version resource");
    const QStringList parts = version.split(QLatin1Char('.'));
    const quint16 build = static_cast<quint16>(parts.value(2).toUInt());
    // VS_FIXEDFILEINFO: dwProductVersionLS at offset 20, its high word the build number.
    content[fixed + 22] = static_cast<char>(build & 0xFF);
    content[fixed + 23] = static_cast<char>(build >> 8);
#else
    content = QByteArray(300, 'x') + "KorvanProductVersion=" + version.toLatin1() + '\0' + QByteArray(300, 'y');
#endif
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the Manager's executable");
    return path;
}

// The running Manager's block, published while the object lives.
class PublishedBlock {
public:
    bool Publish(const ManagerSettings& running)
    {
        m_block.Close();
        return m_block.Open(SharedValueBlock::DefaultName(), SharedValueBlock::kBlockSize, false)
            && m_block.Publish(SharedBlockBuilder::ForSettings(running, ManagerIdentity {{1, 2, 3}}));
    }
    void Withdraw() { m_block.Close(); }

private:
    SharedValueBlock m_block;
};

// Answers message boxes one after another, as they open, with the given buttons in turn (OK for
// any beyond them), and keeps their texts.
class BoxSequence : public QObject {
public:
    explicit BoxSequence(QList<QMessageBox::StandardButton> answers)
        : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || box == m_last)
                return;
            m_last = box;
            texts << box->text();
            const QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::Ok : m_answers.takeFirst();
            QAbstractButton* const button = box->button(answer);
            if (button != nullptr)
                button->click();
            else
                box->reject();
        });
        m_timer.start(20);
    }

    QStringList texts;

private:
    QList<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
    QPointer<QMessageBox> m_last;
};

// Closes a message box that nothing answers (a box no case expected would otherwise keep the case
// waiting in its event loop until the test run's time limit) and keeps its text.
class StrayBoxes : public QObject {
public:
    StrayBoxes()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != m_box) {
                m_box = box;
                m_since.start();
            } else if (box != nullptr && box->isVisible() && m_since.elapsed() > kUnansweredMs) {
                texts << box->text();
                box->reject();
            }
        });
        m_timer.start(200);
    }

    QStringList texts;

private:
    static constexpr int kUnansweredMs = 10000;
    QTimer m_timer;
    QPointer<QMessageBox> m_box;
    QElapsedTimer m_since;
};

} // namespace

class TestKorControl : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initializeStops_data();
    void initializeStops();
    void initializeShowsState();
    void startupShowsTheWindowBeforeTheState();
    void applyAsksForRestartOnlyWhenNeeded_data();
    void applyAsksForRestartOnlyWhenNeeded();
    void applyDuringOperationWritesNothing();
    void defaultsThenApplyWritesEveryDefault();
    void okWithoutChangeClosesAndWrites();
    void okKeepsDialogWhenWriteFails();
    void okAppliesBeforeClosing_data();
    void okAppliesBeforeClosing();
    void failedWriteKeepsSavedSettings();
    void applyRestartIsBusy();
    void applyRestartTakingSettingsAwayIsNoOtherVersion();
    void notificationsShowTheState();
    void settingsGoneWithAStopAreNoOtherVersion();
    void quenIdChangeShowsNoLabel();
    void operationResultsAreShown_data();
    void operationResultsAreShown();
    void disconnectionIsReported();
    // Last: the program's quit ends every event loop started after it in this process.
    void closingDuringRestartWaitsForIt();

private:
    /// Makes the program with the stored settings, the given service states and version.
    void Make(const std::vector<quint32>& states, const QString& version = QStringLiteral("3.08.0044"),
        std::chrono::milliseconds limit = 400ms, std::chrono::milliseconds step = 2ms);
    bool Initialize();
    KorContorlDlg* Dialog() const { return m_control->Dialog(); }
    /// Start, Stop and Restart as "1" (enabled) or "0", in that order.
    QString EnabledButtons() const
    {
        QString enabled;
        for (const char* name : {"m_startButton", "m_stopButton", "m_restartButton"})
            enabled += Child<QPushButton>(Dialog(), name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return enabled;
    }
    ManagerSettings Stored() { return m_store->Load(); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MachineRegistry> m_registry;
    std::unique_ptr<ManagerConfigStore> m_store;
    std::shared_ptr<FakeServiceBackend> m_backend;
    std::unique_ptr<KorControl> m_control;
    PublishedBlock m_block;
    std::unique_ptr<StrayBoxes> m_strayBoxes;
};

void TestKorControl::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_registry = CreateMachineRegistry();
    m_store = std::make_unique<ManagerConfigStore>(*m_registry);
    QCOMPARE(m_store->Save(StoredSettings()), 0u);
    m_backend = std::make_shared<FakeServiceBackend>();
    QApplication::setQuitOnLastWindowClosed(true);
    m_strayBoxes = std::make_unique<StrayBoxes>();
}

void TestKorControl::cleanup()
{
    m_control.reset();
    const QStringList strayBoxes = m_strayBoxes->texts;
    m_strayBoxes.reset();
    m_block.Withdraw();
    m_backend.reset();
    m_store.reset();
    m_registry.reset();
    m_dir.reset();
    QCOMPARE(FakeServiceBackend::LiveWatchThreads(), 0);
    QVERIFY2(
        strayBoxes.isEmpty(), qPrintable(QStringLiteral("unanswered boxes: ") + strayBoxes.join(QStringLiteral("; "))));
}

void TestKorControl::Make(const std::vector<quint32>& states, const QString& version, std::chrono::milliseconds limit,
    std::chrono::milliseconds step)
{
    m_backend->SetStates(states);
    m_backend->SetExecutablePath(QStringLiteral("\"%1\"").arg(WriteManagerExecutable(*m_dir, version)));
    m_control = std::make_unique<KorControl>(*m_store, std::make_unique<ServiceControlManager>(m_backend, step, limit));
}

bool TestKorControl::Initialize()
{
    QSignalSpy ready(m_control.get(), &KorControl::Ready);
    m_control->Initialize();
    if (!ready.wait(10000)) {
        qWarning("the start-up did not end");
        return false;
    }
    const bool initialized = ready.first().first().toBool();
    if (initialized && !QTest::qWaitForWindowExposed(Dialog()))
        qWarning("the dialog was not shown");
    return initialized;
}

void TestKorControl::initializeStops_data()
{
    QTest::addColumn<int>("failure"); // 0 none, 1 open service, 2 access denied, 3 no block
    QTest::addColumn<quint32>("state");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("publish");
    QTest::addColumn<bool>("initialized");
    QTest::addColumn<QString>("message");

    const QString current = QStringLiteral("3.08.0044");
    QTest::newRow("no service") << 1 << kStopped << current << false << false
                                << QStringLiteral("Менеджер защиты Korvan не найден.");
    QTest::newRow("access denied") << 2 << kStopped << current << false << false
                                   << QStringLiteral("Недостаточно прав. Требуются права администратора.");
    QTest::newRow("no executable") << 3 << kStopped << current << false << false
                                   << QStringLiteral("Менеджер защиты Korvan не найден.");
    QTest::newRow("version 3.8.45") << 0 << kRunning << QStringLiteral("3.08.0045") << true << false << kMismatchText;
    QTest::newRow("version 3.8.45, stopped")
        << 0 << kStopped << QStringLiteral("3.08.0045") << false << false << kMismatchText;
    QTest::newRow("running without block") << 0 << kRunning << current << false << false << kMismatchText;
    QTest::newRow("stopped without block") << 0 << kStopped << current << false << true << QString();
    QTest::newRow("running with block") << 0 << kRunning << current << true << true << QString();
}

void TestKorControl::initializeStops()
{
    QFETCH(int, failure);
    QFETCH(quint32, state);
    QFETCH(QString, version);
    QFETCH(bool, publish);
    QFETCH(bool, initialized);
    QFETCH(QString, message);

    Make({state}, version);
    if (failure == 1)
        m_backend->Fail(Call::OpenNamedService, kErrorServiceDoesNotExist);
    if (failure == 2)
        m_backend->Fail(Call::OpenNamedService, kErrorAccessDenied);
    if (failure == 3)
        m_backend->SetExecutablePath(m_dir->filePath(QStringLiteral("missing.exe")));
    if (publish)
        QVERIFY(m_block.Publish(StoredSettings()));

    ModalBoxAnswerer answer(QMessageBox::Ok, 3000);
    QCOMPARE(Initialize(), initialized);
    QCOMPARE(answer.Seen(), !message.isEmpty());
    if (!message.isEmpty()) {
        QCOMPARE(answer.Text(), message);
        QCOMPARE(answer.Title(), QApplication::applicationName());
    }
    QCOMPARE(Dialog() != nullptr && Dialog()->isVisible(), initialized);
}

void TestKorControl::initializeShowsState()
{
    Make({kRunning});
    ManagerSettings running = StoredSettings();
    running.tcpPort = 7000;
    QVERIFY(m_block.Publish(running));
    QVERIFY(Initialize());
    QCOMPARE(Child<QLabel>(Dialog(), "m_statusLabel")->text(), QStringLiteral("Запущен"));
    QCOMPARE(Child<QLabel>(Dialog(), "m_settingsDifferentLabel")->text(), kDifferentText);
    QCOMPARE(Child<QSpinBox>(Dialog(), "m_servePort")->value(), 6001);
    QVERIFY(!Child<QPushButton>(Dialog(), "m_applyButton")->isEnabled());
}

void TestKorControl::startupShowsTheWindowBeforeTheState()
{
    Make({kRunning});
    QVERIFY(m_block.Publish(StoredSettings()));
    // A service manager that answers neither the state nor the configuration for now.
    m_backend->Hold(Call::QueryState);
    m_backend->Hold(Call::QueryExecutablePath);
    QSignalSpy ready(m_control.get(), &KorControl::Ready);
    m_control->Initialize();

    QVERIFY(QTest::qWaitForWindowExposed(Dialog()));
    QLabel* const status = Child<QLabel>(Dialog(), "m_statusLabel");
    const QString undefined = QStringLiteral("Не определено");
    QCOMPARE(status->text(), undefined);
    QCOMPARE(EnabledButtons(), QStringLiteral("000"));
    QTRY_COMPARE_WITH_TIMEOUT(m_backend->Held(Call::QueryState), 1, 5000);

    // The state is read, the version not yet checked: a change notified meanwhile is read too,
    // and neither is shown before the check.
    m_backend->Release(Call::QueryState);
    QTRY_COMPARE_WITH_TIMEOUT(m_backend->Held(Call::QueryExecutablePath), 1, 5000);
    m_backend->SetStates({kStopped});
    m_backend->Notify();
    QTRY_COMPARE_WITH_TIMEOUT(m_backend->Count(Call::QueryState), 2, 5000);
    QTest::qWait(100);
    QCOMPARE(status->text(), undefined);
    QCOMPARE(EnabledButtons(), QStringLiteral("000"));
    QCOMPARE(ready.count(), 0);

    // The check passes: the latest state, with the buttons it allows.
    m_backend->Release(Call::QueryExecutablePath);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 5000);
    QCOMPARE(ready.first().first().toBool(), true);
    QCOMPARE(status->text(), QStringLiteral("Остановлен"));
    QCOMPARE(EnabledButtons(), QStringLiteral("100"));
}

void TestKorControl::applyAsksForRestartOnlyWhenNeeded_data()
{
    QTest::addColumn<quint32>("state");
    QTest::addColumn<bool>("edit"); // the service port changed
    QTest::addColumn<QString>("button");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<bool>("labelShown");

    const QString apply = QStringLiteral("m_applyButton");
    const QString ok = QStringLiteral("m_okButton");
    QTest::newRow("stopped, Apply") << kStopped << true << apply << QMessageBox::Yes << false << false << false;
    QTest::newRow("running, Apply, yes") << kRunning << true << apply << QMessageBox::Yes << true << true << true;
    QTest::newRow("running, Apply, no") << kRunning << true << apply << QMessageBox::No << true << false << true;
    QTest::newRow("running, OK, no change") << kRunning << false << ok << QMessageBox::Yes << false << false << false;
}

void TestKorControl::applyAsksForRestartOnlyWhenNeeded()
{
    QFETCH(quint32, state);
    QFETCH(bool, edit);
    QFETCH(QString, button);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, asked);
    QFETCH(bool, restarted);
    QFETCH(bool, labelShown);

    Make({state});
    m_backend->SetStatesAfterStop({kStopped});
    m_backend->SetStatesAfterStart({kRunning});
    if (state == kRunning)
        QVERIFY(m_block.Publish(StoredSettings()));
    QVERIFY(Initialize());
    QCOMPARE(Child<QLabel>(Dialog(), "m_settingsDifferentLabel")->text(), QString());

    QPushButton* const apply = Child<QPushButton>(Dialog(), "m_applyButton");
    if (edit) {
        Child<QSpinBox>(Dialog(), "m_servePort")->setValue(6101);
        QVERIFY(apply->isEnabled());
    }
    {
        ModalBoxAnswerer question(answer, 3000);
        QTest::mouseClick(Child<QPushButton>(Dialog(), button.toLatin1().constData()), Qt::LeftButton);
        QCOMPARE(question.Seen(), asked);
        if (asked) {
            QCOMPARE(question.Text(), kRestartQuestion);
            QCOMPARE(question.Icon(), QMessageBox::Question);
            QCOMPARE(question.ButtonTexts(), (QStringList {QStringLiteral("Да"), QStringLiteral("Нет")}));
        }
    }
    // Written in every case, and Apply is off again; OK closes.
    const ManagerSettings written = Stored();
    QCOMPARE(written.tcpPort, quint16(edit ? 6101 : 6001));
    QCOMPARE(written.logLifetime, 7u);
    QVERIFY(!apply->isEnabled());
    QCOMPARE(Dialog()->isVisible(), button == apply->objectName());

    QTRY_COMPARE_WITH_TIMEOUT(QApplication::quitOnLastWindowClosed(), true, 10000);
    QCOMPARE(m_backend->Count(Call::Start), restarted ? 1 : 0);
    QCOMPARE(m_backend->Count(Call::SendStop), restarted ? 1 : 0);
    // Until it restarts, the Manager still runs with the old settings, which the label says.
    if (!restarted)
        QCOMPARE(Child<QLabel>(Dialog(), "m_settingsDifferentLabel")->text(), labelShown ? kDifferentText : QString());
}

void TestKorControl::applyDuringOperationWritesNothing()
{
    // Long enough a limit for the stop to be still under way when Apply is pressed.
    Make({kRunning}, QStringLiteral("3.08.0044"), 5s, 20ms);
    QVERIFY(m_block.Publish(StoredSettings()));
    // A stop that does not end while the test looks.
    m_backend->SetStatesAfterStop({kStopPending});
    QVERIFY(Initialize());
    m_control->OnRestartManager();
    QVERIFY(!QApplication::quitOnLastWindowClosed());

    Child<QSpinBox>(Dialog(), "m_servePort")->setValue(6101);
    {
        ModalBoxAnswerer warning(QMessageBox::Ok, 3000);
        QTest::mouseClick(Child<QPushButton>(Dialog(), "m_applyButton"), Qt::LeftButton);
        QCOMPARE(warning.Text(), QStringLiteral("Для применения настроек дождитесь завершения операции."));
        QCOMPARE(warning.Icon(), QMessageBox::Warning);
    }
    QCOMPARE(Stored().tcpPort, quint16(6001));
    QVERIFY(Child<QPushButton>(Dialog(), "m_applyButton")->isEnabled());

    // The stop runs out of time: the restart ends without a start.
    ModalBoxAnswerer timeout(QMessageBox::Ok, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(timeout.Seen(), 30000);
    QCOMPARE(timeout.Text(), QStringLiteral("Истекло время ожидания останова службы Менеджера защиты Korvan."));
    QCOMPARE(m_backend->Count(Call::Start), 0);
}

void TestKorControl::defaultsThenApplyWritesEveryDefault()
{
    Make({kStopped});
    QVERIFY(Initialize());
    QTest::mouseClick(Child<QPushButton>(Dialog(), "m_defaultsButton"), Qt::LeftButton);
    QCOMPARE(Child<QSpinBox>(Dialog(), "m_servePort")->value(), 5555);
    QVERIFY(!Child<QGroupBox>(Dialog(), "m_serveGroupBox")->isChecked());
    QTest::mouseClick(Child<QPushButton>(Dialog(), "m_applyButton"), Qt::LeftButton);

    const ManagerSettings written = Stored();
    const ManagerSettings defaults;
    QCOMPARE(written.logPath, QString());
    QCOMPARE(written.logLifetime, 30u);
    QCOMPARE(written.datagramSendInterval, defaults.datagramSendInterval);
    QCOMPARE(written.useMonitoringAddrs, false);
    QCOMPARE(written.tcpPort, defaults.tcpPort);
    QCOMPARE(written.searchPort, defaults.searchPort);
    QCOMPARE(written.serviceEnabled, false);
    QCOMPARE(written.windowsIdentification, false);
}

void TestKorControl::okWithoutChangeClosesAndWrites()
{
    Make({kStopped});
    QVERIFY(Initialize());
    // Changed behind the program's back: OK writes what the dialog holds all the same.
    ManagerSettings meanwhile = StoredSettings();
    meanwhile.logLifetime = 99;
    meanwhile.tcpPort = 6500;
    QCOMPARE(m_store->Save(meanwhile), 0u);

    QTest::mouseClick(Child<QPushButton>(Dialog(), "m_okButton"), Qt::LeftButton);
    QVERIFY(!Dialog()->isVisible());
    QCOMPARE(Stored().logLifetime, 7u);
    QCOMPARE(Stored().tcpPort, quint16(6001));
}

void TestKorControl::okKeepsDialogWhenWriteFails()
{
#ifdef Q_OS_WIN
    QSKIP("the machine's registry cannot be made unwritable for one test here");
#else
    Make({kStopped});
    QVERIFY(Initialize());
    Child<QSpinBox>(Dialog(), "m_servePort")->setValue(6101);
    // A directory where the registry file was: its replacement cannot be written, whoever runs this.
    {
        const UnwritableRegistry registry;
        QVERIFY(registry.Made());
        ModalBoxAnswerer error(QMessageBox::Ok, 3000);
        QTest::mouseClick(Child<QPushButton>(Dialog(), "m_okButton"), Qt::LeftButton);
        QVERIFY(error.Seen());
        QVERIFY(!error.Text().isEmpty());
    }
    QVERIFY(Dialog()->isVisible());
    QVERIFY(Child<QPushButton>(Dialog(), "m_applyButton")->isEnabled());
    QCOMPARE(Stored().tcpPort, quint16(6001));
#endif
}

void TestKorControl::okAppliesBeforeClosing_data()
{
    QTest::addColumn<bool>("edit"); // the service port changed
    QTest::addColumn<bool>("unwritable");
    QTest::addColumn<bool>("operation"); // a stop runs
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<quint16>("stored");

    const QString wait = QStringLiteral("Для применения настроек дождитесь завершения операции.");
    // A failed write keeps the window open with its message, also when nothing was edited.
    QTest::newRow("unchanged, write fails") << false << true << false << QStringLiteral("*") << false << quint16(6001);
    QTest::newRow("edited, write fails") << true << true << false << QStringLiteral("*") << false << quint16(6001);
    // Nothing to write while an operation runs: the window closes, the program waits for the end.
    QTest::newRow("unchanged, operation") << false << false << true << QString() << true << quint16(6001);
    // Edits cannot be written yet: the window stays, and the edits with it.
    QTest::newRow("edited, operation") << true << false << true << wait << false << quint16(6001);
    QTest::newRow("edited") << true << false << false << QString() << true << quint16(6101);
}

void TestKorControl::okAppliesBeforeClosing()
{
    QFETCH(bool, edit);
    QFETCH(bool, unwritable);
#ifdef Q_OS_WIN
    if (unwritable)
        QSKIP("the machine's registry cannot be made unwritable for one test here");
#endif
    QFETCH(bool, operation);
    QFETCH(QString, message);
    QFETCH(bool, closed);
    QFETCH(quint16, stored);

    Make({kStopped}, QStringLiteral("3.08.0044"), 5s, 20ms);
    QVERIFY(Initialize());
    if (operation) {
        // A start that is still pending while OK is pressed.
        m_backend->SetStatesAfterStart({kStartPending});
        QTest::mouseClick(Child<QPushButton>(Dialog(), "m_startButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_backend->Count(Call::Start) == 1, 5000);
    }
    if (edit)
        Child<QSpinBox>(Dialog(), "m_servePort")->setValue(6101);
    {
        std::unique_ptr<UnwritableRegistry> registry;
        if (unwritable) {
            registry = std::make_unique<UnwritableRegistry>();
            QVERIFY(registry->Made());
        }
        ModalBoxAnswerer box(QMessageBox::Ok, 3000);
        QTest::mouseClick(Child<QPushButton>(Dialog(), "m_okButton"), Qt::LeftButton);
        QCOMPARE(box.Seen(), !message.isEmpty());
        if (message != QLatin1String("*"))
            QCOMPARE(box.Text(), message);
    }
    QCOMPARE(Dialog()->isVisible(), !closed);
    QCOMPARE(Stored().tcpPort, stored);
    QCOMPARE(Child<QSpinBox>(Dialog(), "m_servePort")->value(), edit ? 6101 : 6001);
    if (operation) {
        // The program waits for the operation, window or not (shown again here: the program's
        // quit after a closed window would end every later event loop of this process, and
        // closingDuringRestartWaitsForIt checks that quit).
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        if (closed)
            Dialog()->show();
        m_backend->SetStates({kRunning});
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::quitOnLastWindowClosed(), 10000);
    }
}

// A write that fails leaves the saved settings as they were: the next Apply sees the edit again
// (and offers the restart), and the label compares with what the registry really holds.
void TestKorControl::failedWriteKeepsSavedSettings()
{
#ifdef Q_OS_WIN
    QSKIP("the machine's registry cannot be made unwritable for one test here");
#else
    Make({kRunning});
    QVERIFY(m_block.Publish(StoredSettings()));
    QVERIFY(Initialize());
    Child<QSpinBox>(Dialog(), "m_servePort")->setValue(6101);
    QPushButton* const apply = Child<QPushButton>(Dialog(), "m_applyButton");
    {
        UnwritableRegistry registry;
        QVERIFY(registry.Made());
        BoxSequence boxes({QMessageBox::No, QMessageBox::Ok});
        QTest::mouseClick(apply, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 2, 5000);
        QCOMPARE(boxes.texts.front(), kRestartQuestion);
    }
    QCOMPARE(Stored().tcpPort, quint16(6001));
    QVERIFY(apply->isEnabled());
    // The Manager runs with what is really saved: no difference to report.
    QCOMPARE(Child<QLabel>(Dialog(), "m_settingsDifferentLabel")->text(), QString());

    // The rights mended: Apply asks again, and this time writes.
    {
        BoxSequence boxes({QMessageBox::No});
        QTest::mouseClick(apply, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList {kRestartQuestion});
    }
    QCOMPARE(Stored().tcpPort, quint16(6101));
    QVERIFY(!apply->isEnabled());
    QCOMPARE(Child<QLabel>(Dialog(), "m_settingsDifferentLabel")->text(), kDifferentText);
#endif
}

// The restart that Apply begins is an operation like any other: the service buttons are off
// while it runs, and no second operation begins.
void TestKorControl::applyRestartIsBusy()
{
    Make({kRunning}, QStringLiteral("3.08.0044"), 5s, 20ms);
    QVERIFY(m_block.Publish(StoredSettings()));
    m_backend->SetStatesAfterStop({kStopPending, kStopPending, kStopPending, kStopped});
    m_backend->SetStatesAfterStart({kStartPending, kStartPending, kRunning});
    QVERIFY(Initialize());
    Child<QSpinBox>(Dialog(), "m_servePort")->setValue(6101);
    {
        ModalBoxAnswerer question(QMessageBox::Yes, 3000);
        QTest::mouseClick(Child<QPushButton>(Dialog(), "m_applyButton"), Qt::LeftButton);
        QCOMPARE(question.Text(), kRestartQuestion);
    }
    for (const char* button : {"m_startButton", "m_stopButton", "m_restartButton"})
        QVERIFY2(!Child<QPushButton>(Dialog(), button)->isEnabled(), button);
    // However it is asked, a second operation does not begin.
    m_control->OnRestartManager();
    m_control->OnStopManager();
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::quitOnLastWindowClosed(), 10000);
    QCOMPARE(m_backend->Count(Call::SendStop), 1);
    QCOMPARE(m_backend->Count(Call::Start), 1);
    QCOMPARE(Child<QLabel>(Dialog(), "m_statusLabel")->text(), QStringLiteral("Запущен"));
    QVERIFY(Child<QPushButton>(Dialog(), "m_stopButton")->isEnabled());
}

// The restart that Apply begins may take the Manager's settings away before Apply compares them
// with the saved ones: a Manager being restarted is not of another version.
void TestKorControl::applyRestartTakingSettingsAwayIsNoOtherVersion()
{
    Make({kRunning}, QStringLiteral("3.08.0044"), 5s, 20ms);
    QVERIFY(m_block.Publish(StoredSettings()));
    m_backend->SetStatesAfterStop({kStopPending, kStopped});
    m_backend->SetStatesAfterStart({kStartPending, kRunning});
    QVERIFY(Initialize());
    Child<QSpinBox>(Dialog(), "m_servePort")->setValue(6101);
    m_backend->Hold(Call::SendStop);
    m_block.Withdraw(); // as by the stop, which is under way by the time Apply compares
    {
        ModalBoxAnswerer question(QMessageBox::Yes, 3000);
        QTest::mouseClick(Child<QPushButton>(Dialog(), "m_applyButton"), Qt::LeftButton);
        QCOMPARE(question.Text(), kRestartQuestion);
    }
    ModalBoxAnswerer box(QMessageBox::Ok, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(m_backend->Held(Call::SendStop), 1, 5000);
    QTest::qWait(200);
    QVERIFY2(!box.Seen(), qPrintable(box.Text()));

    // The restarted Manager publishes the new settings.
    ManagerSettings restarted = StoredSettings();
    restarted.tcpPort = 6101;
    QVERIFY(m_block.Publish(restarted));
    m_backend->Release(Call::SendStop);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::quitOnLastWindowClosed(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Child<QLabel>(Dialog(), "m_statusLabel")->text(), QStringLiteral("Запущен"), 5000);
    QTest::qWait(1500); // past the grace of an update read as running
    QVERIFY2(!box.Seen(), qPrintable(box.Text()));
}

// A status notification shows the service's state with the buttons that state allows, busy while
// an operation runs (whatever the state reads), idle as soon as it has ended.
void TestKorControl::notificationsShowTheState()
{
    Make({kStopped}, QStringLiteral("3.08.0044"), 5s, 20ms);
    QVERIFY(Initialize());
    QLabel* const status = Child<QLabel>(Dialog(), "m_statusLabel");

    // Started from outside.
    m_backend->SetStates({kStartPending});
    m_backend->Notify();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Запускается"), 5000);
    QCOMPARE(EnabledButtons(), QStringLiteral("011"));

    // A stop from the dialog whose state cannot be read for a while: nothing is offered meanwhile.
    m_backend->SetStates({kRunning});
    m_backend->SetStatesAfterStop({kStopPending});
    QTest::mouseClick(Child<QPushButton>(Dialog(), "m_stopButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_backend->Count(Call::SendStop) == 1, 5000);
    {
        // The read that follows the notification fails; the stop's own reads go on.
        ModalBoxAnswerer box(QMessageBox::Ok, 5000);
        m_backend->FailOnWatchThread(Call::QueryState, 6);
        m_backend->Notify();
        QTRY_VERIFY_WITH_TIMEOUT(box.Seen(), 5000);
        QCOMPARE(box.Text(), Describe(6).text);
    }
    // Shown from the stop's next read, with no further notification.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Останавливается"), 5000);
    QCOMPARE(EnabledButtons(), QStringLiteral("000"));

    m_backend->SetStates({kStopped});
    m_backend->Notify();
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::quitOnLastWindowClosed(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Остановлен"), 5000);
    QCOMPARE(EnabledButtons(), QStringLiteral("100"));
}

void TestKorControl::settingsGoneWithAStopAreNoOtherVersion()
{
    Make({kRunning}, QStringLiteral("3.08.0044"), 5s, 20ms);
    QVERIFY(m_block.Publish(StoredSettings()));
    QVERIFY(Initialize());

    // An update read as running reaches the window just after a stop took the Manager's
    // settings away; the stop's own update follows. No version message.
    {
        ModalBoxAnswerer box(QMessageBox::Ok, 3000);
        m_block.Withdraw();
        m_backend->Notify();
        QTest::qWait(100);
        m_backend->SetStates({kStopPending});
        m_backend->Notify();
        QTest::qWait(2000);
        QVERIFY2(!box.Seen(), qPrintable(box.Text()));
    }

    // A Manager that goes on running without them is of another version.
    ModalBoxAnswerer box(QMessageBox::Ok, 5000);
    m_backend->SetStates({kRunning});
    m_backend->Notify();
    QTRY_VERIFY_WITH_TIMEOUT(box.Seen(), 5000);
    QCOMPARE(box.Text(), kMismatchText);
}

void TestKorControl::quenIdChangeShowsNoLabel()
{
    // The QuenID flag changed by hand in the registry; the Manager runs with the rest.
    const ManagerSettings running = StoredSettings();
    ManagerSettings stored = running;
    stored.windowsIdentification = false;
    stored.quenIdIdentification = true;
    QCOMPARE(m_store->Save(stored), 0u);
    ManagerSettings publishing = running;
    publishing.windowsIdentification = false;
    Make({kRunning});
    QVERIFY(m_block.Publish(publishing));
    QVERIFY(Initialize());
    QCOMPARE(Child<QLabel>(Dialog(), "m_settingsDifferentLabel")->text(), QString());
}

void TestKorControl::closingDuringRestartWaitsForIt()
{
    Make({kRunning});
    QVERIFY(m_block.Publish(StoredSettings()));
    // Some steps of stopping and starting.
    m_backend->SetStatesAfterStop({kStopPending, kStopPending, kStopPending, kStopped});
    m_backend->SetStatesAfterStart({kStartPending, kStartPending, kStartPending, kRunning});
    QVERIFY(Initialize());
    QTest::mouseClick(Child<QPushButton>(Dialog(), "m_restartButton"), Qt::LeftButton);
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QVERIFY(!Child<QPushButton>(Dialog(), "m_startButton")->isEnabled());
    QVERIFY(!Child<QPushButton>(Dialog(), "m_stopButton")->isEnabled());

    QVERIFY(Dialog()->close());
    QVERIFY(!Dialog()->isVisible());
    // The program quits (ends every event loop) only once the restart is over.
    QEventLoop loop;
    QTimer::singleShot(20000, &loop, [&loop] { loop.exit(99); });
    QCOMPARE(loop.exec(), 0);
    QCOMPARE(m_backend->Count(Call::Start), 1);
    QVERIFY(QApplication::quitOnLastWindowClosed());
}

void TestKorControl::operationResultsAreShown_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<quint32>("state");
    QTest::addColumn<std::vector<quint32>>("after");
    QTest::addColumn<quint32>("startError");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");

    QTest::newRow("started") << "m_startButton" << kStopped << std::vector<quint32> {kStartPending, kRunning} << 0u
                             << QString() << QStringLiteral("Запущен");
    QTest::newRow("stopped while starting")
        << "m_startButton" << kStopped << std::vector<quint32> {kStartPending, kStopped} << 0u
        << QStringLiteral("Не удалось запустить службу Менеджера защиты Korvan.") << QStringLiteral("Остановлен");
    QTest::newRow("already running") << "m_startButton" << kStopped << std::vector<quint32> {kRunning}
                                     << kErrorServiceAlreadyRunning << QString() << QStringLiteral("Остановлен");
    QTest::newRow("start never ends") << "m_startButton" << kStopped << std::vector<quint32> {kStartPending} << 0u
                                      << QStringLiteral(
                                             "Истекло время ожидания запуска службы Менеджера защиты Korvan.")
                                      << QStringLiteral("Запускается");
    QTest::newRow("disabled") << "m_startButton" << kStopped << std::vector<quint32> {} << 1058u
                              << QStringLiteral("Служба Менеджера защиты Korvan отключена.")
                              << QStringLiteral("Остановлен");
}

void TestKorControl::operationResultsAreShown()
{
    QFETCH(QString, button);
    QFETCH(quint32, state);
    QFETCH(std::vector<quint32>, after);
    QFETCH(quint32, startError);
    QFETCH(QString, message);
    QFETCH(QString, status);

    Make({state});
    if (!after.empty())
        m_backend->SetStatesAfterStart(after);
    if (startError != 0)
        m_backend->Fail(Call::Start, startError);
    QVERIFY(Initialize());
    if (!after.empty() && after.back() == kRunning)
        QVERIFY(m_block.Publish(StoredSettings()));

    ModalBoxAnswerer box(QMessageBox::Ok, 10000);
    QTest::mouseClick(Child<QPushButton>(Dialog(), button.toLatin1().constData()), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::quitOnLastWindowClosed(), 10000);
    if (!message.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(box.Seen(), 5000);
    QCOMPARE(box.Seen(), !message.isEmpty());
    QCOMPARE(box.Text(), message);
    QCOMPARE(Child<QLabel>(Dialog(), "m_statusLabel")->text(), status);
    QVERIFY(Dialog()->isVisible());
}

void TestKorControl::disconnectionIsReported()
{
    Make({kStopped});
    QVERIFY(Initialize());
    ModalBoxAnswerer box(QMessageBox::Ok, 5000);
    m_backend->FailWait(1);
    QTRY_VERIFY_WITH_TIMEOUT(box.Seen(), 5000);
    QCOMPARE(box.Text(), QStringLiteral("Потеряна связь с Менеджером защиты Korvan."));
    QVERIFY(Dialog()->isVisible());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    NameApplication(KorvanProgram::Control);
    TestKorControl test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_korcontrol.moc"
