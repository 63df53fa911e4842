// The control dialog on its own: its texts, the service buttons for each state, when Apply is
// offered, Defaults, OK, Cancel and the close button, help, and the stored geometry.
#include "KorControl/ui/KorContorlDlg.h"
#include "common/ApplicationNames.h"
#include "tests/support/FindChild.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/SampleManagerSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

// Tests the control dialog by itself, without a service or a saved configuration behind it. Each
// test row gets a freshly built and shown dialog. The tests find its widgets by object name, drive
// them with mouse, keyboard or setters, and then look at widget state, EditedSettings() and
// emitted signals. SetState() and SetSettings() stand in for the application: the first reports
// the service's state, the second makes a set of values the saved one that later edits are
// compared with. Message boxes are answered by a ModalBoxAnswerer that is set up before the action
// that opens them.
Q_DECLARE_METATYPE(ServiceState)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// The sample with monitoring off, so that its controls show switched off.
ManagerSettings Shown()
{
    // Several checks below rely on the sample's own values: service port 6001, broadcast port
    // 6002, search port 6003, log lifetime 7, with the service and Windows identification switched
    // on. Changing the sample changes what they expect.
    ManagerSettings settings = SampleManagerSettings();
    settings.monitoringEnabled = false;
    return settings;
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table for the slot it
// is named after, and init() and cleanup() run around every row, so no row sees the edits of
// another.
class TestKorControlDialog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void texts_data();
    void texts();
    void form();
    void serviceButtons_data();
    void serviceButtons();
    void serviceButtonSignals_data();
    void serviceButtonSignals();
    void buttonsActOnPress_data();
    void buttonsActOnPress();
    void applyFollowsEdits_data();
    void applyFollowsEdits();
    void defaultsResetEveryField();
    void okLeavesClosingToTheApplication();
    void cancelAsksAfterEdit_data();
    void cancelAsksAfterEdit();
    void geometryIsKept();
    void missingHelpWarns_data();
    void missingHelpWarns();

private:
    // Created in init() and destroyed in cleanup(). Pointers to its widgets are valid only within
    // one row.
    std::unique_ptr<KorContorlDlg> m_dialog;
    QPushButton* Button(const char* name) const { return Child<QPushButton>(m_dialog.get(), QLatin1String(name)); }
};

void TestKorControlDialog::init()
{
    // The geometry stored when an earlier dialog closed would otherwise set the size of this one.
    // QSettings() takes its organization and application names from the application object, so
    // main() has to name the application first.
    QSettings().clear();
    m_dialog = std::make_unique<KorContorlDlg>(Shown());
    m_dialog->show();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // checks need an active dialog and not merely a visible one.
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
}

void TestKorControlDialog::cleanup()
{
    // Destroying a widget sends no close event, so a dialog left with edits goes away here without
    // asking about them.
    m_dialog.reset();
}

void TestKorControlDialog::texts_data()
{
    // The object names are part of what is tested: renaming a widget in the dialog, even one
    // called "label_2", means changing its row here.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    // The version is written out, so this row has to follow when the version shown in the label
    // changes.
    QTest::newRow("manager") << "m_managerLabel"
                             << "Менеджер защиты Korvan 3.08.0044"
                             << "";
    QTest::newRow("status") << "m_statusLabel"
                            << "Состояние"
                            << "Текущий статус службы Менеджера защиты Korvan.";
    QTest::newRow("start") << "m_startButton"
                           << ""
                           << "Запустить службу Менеджера защиты Korvan.";
    QTest::newRow("stop") << "m_stopButton"
                          << ""
                          << "Остановить службу Менеджера защиты Korvan.";
    QTest::newRow("restart") << "m_restartButton"
                             << ""
                             << "Перезапустить службу Менеджера защиты Korvan.";
    QTest::newRow("help") << "m_helpButton"
                          << "?"
                          << "";
    // The dialog has been told nothing about the running settings at this point, and the line is
    // then empty.
    QTest::newRow("different") << "m_settingsDifferentLabel"
                               << ""
                               << "";
    QTest::newRow("serve") << "m_serveGroupBox"
                           << "Обслуживание клиентов по сети"
                           << "Включить/выключить обслуживание защищённых приложений.";
    // A label and its field carry the same tool tip, so one string serves both rows.
    const QString broadcast
        = QStringLiteral("Порт широковещательного UDP-поиска, прослушиваемый Менеджером защиты Korvan.");
    QTest::newRow("broadcast label") << "label"
                                     << "Порт широковещательного поиска:" << broadcast;
    QTest::newRow("broadcast") << "m_serveBroadcatPort"
                               << "6002" << broadcast;
    const QString tcp = QStringLiteral("TCP-порт, через который Менеджер защиты Korvan обслуживает приложения.");
    QTest::newRow("tcp label") << "label_3"
                               << "Порт обслуживания:" << tcp;
    QTest::newRow("tcp") << "m_servePort"
                         << "6001" << tcp;
    const QString windowsId = QStringLiteral(
        "Требовать от защищённых приложений отправки идентификационных данных Windows для получения лицензии.");
    QTest::newRow("windows id label") << "m_windowsIdLabel"
                                      << "Требовать Windows-идентификацию" << windowsId;
    // The check box has no text of its own; its caption is the separate label in the row above.
    QTest::newRow("windows id") << "m_useWindowsIdCheckBox"
                                << "" << windowsId;
    QTest::newRow("monitoring")
        << "m_monitoringGroupBox"
        << "Мониторинг по сети"
        << "Включить/выключить взаимодействие Менеджера защиты Korvan с Мониторами защиты Korvan.";
    const QString search
        = QStringLiteral("Порт широковещательного UDP-поиска, на который Менеджер защиты Korvan рассылает датаграммы.");
    QTest::newRow("search label") << "label_2"
                                  << "Порт широковещательного поиска:" << search;
    // The monitoring group is switched off in Shown(), yet its port still shows the stored value.
    QTest::newRow("search") << "m_monitoringBroadcastPort"
                            << "6003" << search;
    QTest::newRow("ok") << "m_okButton"
                        << "ОК"
                        << "Применить настройки и выйти из приложения.";
    QTest::newRow("cancel") << "m_cancelButton"
                            << "Отмена"
                            << "";
    QTest::newRow("apply") << "m_applyButton"
                           << "Применить"
                           << "";
    QTest::newRow("defaults") << "m_defaultsButton"
                              << "По умолчанию"
                              << "Восстановить настройки по умолчанию.";
}

void TestKorControlDialog::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);

    QWidget* const widget = Child<QWidget>(m_dialog.get(), name);
    QString shown;
    // QAbstractButton covers both push buttons and the check box. A widget of a kind not listed
    // here leaves the text empty, so a row for a new kind needs a branch of its own.
    if (auto* label = qobject_cast<QLabel*>(widget))
        shown = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        shown = button->text();
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        shown = group->title();
    else if (auto* spin = qobject_cast<QSpinBox*>(widget))
        shown = spin->text();
    QCOMPARE(shown, text);
    QCOMPARE(widget->toolTip(), toolTip);
}

void TestKorControlDialog::form()
{
    QCOMPARE(m_dialog->objectName(), QStringLiteral("KorControlDlg"));
    QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Управление Менеджером защиты Korvan"));
    // 425 x 325 at least, more where the system's font needs it: nothing is ever cut off.
    QCOMPARE(m_dialog->minimumSize().expandedTo(QSize(425, 325)), m_dialog->minimumSize());
    // expandedTo() takes the larger width and the larger height, so a size that comes back
    // unchanged is at least as large in both directions. Against 425 x 325, a minimum of 430 x 325
    // stays as it is and passes, while 420 x 400 becomes 425 x 400 and fails.
    QCOMPARE(m_dialog->size().expandedTo(m_dialog->minimumSizeHint()), m_dialog->size());
    QVERIFY(!m_dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(!m_dialog->windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    QVERIFY(m_dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!m_dialog->windowIcon().isNull());
    QVERIFY(Child<QLabel>(m_dialog.get(), QStringLiteral("m_statusLabel"))->minimumWidth() >= 120);
    QVERIFY(Button("m_helpButton")->minimumSize().expandedTo(QSize(32, 32)) == Button("m_helpButton")->minimumSize());
    for (const char* name : {"m_startButton", "m_stopButton", "m_restartButton"})
        QVERIFY2(!Button(name)->icon().isNull(), name);
    // Before it is shown: once shown, the focused button acts as the default one.
    const KorContorlDlg hidden(Shown());
    for (QPushButton* button : hidden.findChildren<QPushButton*>())
        QVERIFY2(button->autoDefault() && !button->isDefault(), qPrintable(button->objectName()));
    // Every spin box in the dialog holds a port, hence the range without 0. The loop takes in all
    // of them, so a spin box added for something else would have to be left out here.
    for (QSpinBox* spin : m_dialog->findChildren<QSpinBox*>()) {
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 65535);
        QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
    }
    // The check marks mirror Shown(): service on, monitoring off, Windows identification on.
    QVERIFY(Child<QGroupBox>(m_dialog.get(), QStringLiteral("m_serveGroupBox"))->isChecked());
    QVERIFY(!Child<QGroupBox>(m_dialog.get(), QStringLiteral("m_monitoringGroupBox"))->isChecked());
    QVERIFY(Child<QCheckBox>(m_dialog.get(), QStringLiteral("m_useWindowsIdCheckBox"))->isChecked());
    // This is the focus before any service state is reported. serviceButtons() relies on it for
    // the rows in which SetState() must leave the focus alone.
    QCOMPARE(QApplication::focusWidget(), Button("m_okButton"));
    QVERIFY(!Button("m_applyButton")->isEnabled());

    // A picture of the dialog for a person to look at, when asked for.
    const QString pictures = qEnvironmentVariable("KOR_PICTURES_DIR");
    // This stays last because it changes the state the checks above look at. Saving does not
    // create the directory, so a path that does not exist fails the test.
    if (!pictures.isEmpty()) {
        m_dialog->SetState(ServiceState::Running, false);
        m_dialog->ShowRunningSettingsEqual(false);
        QApplication::processEvents();
        QVERIFY(m_dialog->grab().save(QDir(pictures).filePath(QStringLiteral("korcontrol-dialog.png"))));
    }
}

void TestKorControlDialog::serviceButtons_data()
{
    // ServiceState can be a column type because it is declared as a metatype at the top; a column
    // of another enum needs the same declaration.
    QTest::addColumn<ServiceState>("state");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("enabled"); // start, stop, restart as 1 and 0
    // An empty name means that the focus stays on OK, where it was when the dialog opened.
    QTest::addColumn<QString>("focus");

    // A service that is still starting is treated like a running one: it can be stopped or
    // restarted, but not started again.
    QTest::newRow("starting") << ServiceState::Starting << false << "Запускается"
                              << "011"
                              << "m_stopButton";
    QTest::newRow("running") << ServiceState::Running << false << "Запущен"
                             << "011"
                             << "m_stopButton";
    QTest::newRow("stopping") << ServiceState::Stopping << false << "Останавливается"
                              << "000"
                              << "";
    QTest::newRow("stopped") << ServiceState::Stopped << false << "Остановлен"
                             << "100"
                             << "m_startButton";
    // With the state unknown all three operations are offered, and none of them is given the
    // focus. Other tests use this state to have every service button enabled.
    QTest::newRow("undefined") << ServiceState::Undefined << false << "Не определено"
                               << "111"
                               << "";
    QTest::newRow("starting, busy") << ServiceState::Starting << true << "Запускается"
                                    << "000"
                                    << "";
    QTest::newRow("running, busy") << ServiceState::Running << true << "Запущен"
                                   << "000"
                                   << "";
    QTest::newRow("stopping, busy") << ServiceState::Stopping << true << "Останавливается"
                                    << "000"
                                    << "";
    QTest::newRow("stopped, busy") << ServiceState::Stopped << true << "Остановлен"
                                   << "000"
                                   << "";
    // Nothing is offered while an operation runs, whatever the state: a second one is refused.
    QTest::newRow("undefined, busy") << ServiceState::Undefined << true << "Не определено"
                                     << "000"
                                     << "";
}

void TestKorControlDialog::serviceButtons()
{
    QFETCH(ServiceState, state);
    QFETCH(bool, busy);
    QFETCH(QString, status);
    QFETCH(QString, enabled);
    QFETCH(QString, focus);

    // This one call has to update the status text, the three buttons and the focus together.
    m_dialog->SetState(state, busy);
    QCOMPARE(Child<QLabel>(m_dialog.get(), QStringLiteral("m_statusLabel"))->text(), status);
    // QString::number() turns each bool into 0 or 1. A running service that is not busy has start
    // off and the other two on, which gives "011".
    const QString shown = QString::number(Button("m_startButton")->isEnabled())
        + QString::number(Button("m_stopButton")->isEnabled())
        + QString::number(Button("m_restartButton")->isEnabled());
    QCOMPARE(shown, enabled);
    if (!focus.isEmpty())
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    else
        QCOMPARE(QApplication::focusWidget(), Button("m_okButton"));
}

void TestKorControlDialog::serviceButtonSignals_data()
{
    QTest::addColumn<QString>("button");
    // The old string form of a signal lets the table name it; QSignalSpy expects the text exactly
    // as SIGNAL() produces it.
    QTest::addColumn<QByteArray>("signal");

    QTest::newRow("start") << "m_startButton" << QByteArray(SIGNAL(StartManagerPressed()));
    QTest::newRow("stop") << "m_stopButton" << QByteArray(SIGNAL(StopManagerPressed()));
    QTest::newRow("restart") << "m_restartButton" << QByteArray(SIGNAL(RestartManagerPressed()));
}

void TestKorControlDialog::serviceButtonSignals()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, signal);

    m_dialog->SetState(ServiceState::Undefined, false);
    QSignalSpy pressed(m_dialog.get(), signal.constData());
    // The row's own signal is watched twice, once through the table and once here. A sum of 1 over
    // the three then proves that the other two stayed silent: for "stop" it is 0 + 1 + 0.
    QSignalSpy start(m_dialog.get(), SIGNAL(StartManagerPressed()));
    QSignalSpy stop(m_dialog.get(), SIGNAL(StopManagerPressed()));
    QSignalSpy restart(m_dialog.get(), SIGNAL(RestartManagerPressed()));
    QTest::mouseClick(Child<QPushButton>(m_dialog.get(), button), Qt::LeftButton);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(start.count() + stop.count() + restart.count(), 1);
    // Until the state is shown again, nothing more can be started.
    QVERIFY(!Button("m_startButton")->isEnabled());
    QVERIFY(!Button("m_stopButton")->isEnabled());
    QVERIFY(!Button("m_restartButton")->isEnabled());
}

void TestKorControlDialog::buttonsActOnPress_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("signal"); // empty: the effect is checked below

    QTest::newRow("OK") << "m_okButton" << QByteArray(SIGNAL(OkPressed()));
    QTest::newRow("Apply") << "m_applyButton" << QByteArray(SIGNAL(ApplyPressed()));
    QTest::newRow("start") << "m_startButton" << QByteArray(SIGNAL(StartManagerPressed()));
    QTest::newRow("stop") << "m_stopButton" << QByteArray(SIGNAL(StopManagerPressed()));
    QTest::newRow("restart") << "m_restartButton" << QByteArray(SIGNAL(RestartManagerPressed()));
    QTest::newRow("Cancel") << "m_cancelButton" << QByteArray();
    QTest::newRow("Defaults") << "m_defaultsButton" << QByteArray();
    QTest::newRow("help") << "m_helpButton" << QByteArray();
}

void TestKorControlDialog::buttonsActOnPress()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, signal);

    // Every button acts when pressed, before it is released.
    m_dialog->SetState(ServiceState::Undefined, false);
    // The port is moved to 7000 and then taken as saved. The dialog thus has no open edits, so
    // Cancel closes without a question, while Defaults still has a visible change to make, from
    // 7000 to 5555.
    Child<QSpinBox>(m_dialog.get(), QStringLiteral("m_servePort"))->setValue(7000);
    m_dialog->SetSettings(m_dialog->EditedSettings());
    std::unique_ptr<QSignalSpy> spy;
    if (!signal.isEmpty())
        spy = std::make_unique<QSignalSpy>(m_dialog.get(), signal.constData());
    // Apply is enabled only while something differs from the saved settings, so this row alone
    // gets an edit, 7001 against 7000. In the Cancel row such an edit would bring up the question.
    if (button == QLatin1String("m_applyButton"))
        Child<QSpinBox>(m_dialog.get(), QStringLiteral("m_servePort"))->setValue(7001);
    // Set up before the press, because a modal box opened by the button would keep mousePress()
    // from returning until it is answered.
    ModalBoxAnswerer box(QMessageBox::Ok, 3000);
    QTest::mousePress(Child<QPushButton>(m_dialog.get(), button), Qt::LeftButton);

    if (spy)
        QCOMPARE(spy->count(), 1);
    else if (button == QLatin1String("m_cancelButton"))
        QVERIFY(!m_dialog->isVisible());
    else if (button == QLatin1String("m_defaultsButton"))
        QCOMPARE(m_dialog->EditedSettings().tcpPort, quint16(5555));
    else
        QVERIFY(box.Seen());
    // For every button except help this also proves that no box came up.
    QCOMPARE(box.Seen(), button == QLatin1String("m_helpButton"));
}

void TestKorControlDialog::applyFollowsEdits_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("offered"); // Apply after the edit

    QTest::newRow("service port") << "m_servePort" << true;
    QTest::newRow("broadcast port") << "m_serveBroadcatPort" << true;
    QTest::newRow("windows id") << "m_useWindowsIdCheckBox" << true;
    QTest::newRow("service switched off") << "m_serveGroupBox" << true;
    QTest::newRow("monitoring switched on") << "m_monitoringGroupBox" << true;
    // The monitoring group is off: its port does not count.
    QTest::newRow("port of a group that is off") << "m_monitoringBroadcastPort" << false;
}

void TestKorControlDialog::applyFollowsEdits()
{
    QFETCH(QString, control);
    QFETCH(bool, offered);

    QWidget* const widget = Child<QWidget>(m_dialog.get(), control);
    QPushButton* const apply = Button("m_applyButton");
    // Only a spin box needs to know the direction: the service port goes from 6001 to 6002 and
    // back. Groups and the check box simply toggle, so a second call restores them whatever the
    // argument.
    auto edit = [widget](bool back) {
        if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            spin->setValue(spin->value() + (back ? -1 : 1));
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            // A click on the title's check box, as the user makes it.
            group->setChecked(!group->isChecked());
            // setChecked() emits toggled() but not clicked(), so the signal a real click would
            // send is sent by hand, after the new state is in place.
            emit group->clicked(group->isChecked());
        } else {
            QTest::mouseClick(qobject_cast<QCheckBox*>(widget), Qt::LeftButton);
        }
    };
    edit(false);
    QCOMPARE(apply->isEnabled(), offered);
    // Undoing an edit has to switch Apply off again, so the dialog must compare values with the
    // saved ones; remembering that something was touched would not do.
    edit(true);
    QVERIFY(!apply->isEnabled());
    edit(false);
    QCOMPARE(apply->isEnabled(), offered);
    // Saved as shown: nothing left to apply.
    m_dialog->SetSettings(m_dialog->EditedSettings());
    QVERIFY(!apply->isEnabled());
    // None of these edits touches the log lifetime. EditedSettings() has to carry the 7 from the
    // sample through, or saving from the dialog would lose it.
    QCOMPARE(m_dialog->EditedSettings().logLifetime, 7u);
}

void TestKorControlDialog::defaultsResetEveryField()
{
    QTest::mouseClick(Button("m_defaultsButton"), Qt::LeftButton);
    const ManagerSettings edited = m_dialog->EditedSettings();
    // A default-constructed ManagerSettings is the reference for the ports. The fields further
    // down are checked against written-out values, so a change of those defaults shows up here.
    const ManagerSettings defaults;
    QCOMPARE(edited.tcpPort, defaults.tcpPort);
    QCOMPARE(edited.broadcastPort, defaults.broadcastPort);
    QCOMPARE(edited.searchPort, defaults.searchPort);
    QCOMPARE(edited.serviceEnabled, false);
    QCOMPARE(edited.windowsIdentification, false);
    QCOMPARE(edited.logPath, QString());
    // The sample has 7 here, so 30 shows that Defaults replaces the whole set of settings and not
    // just the ports and switches.
    QCOMPARE(edited.logLifetime, 30u);
    // The settings handed out and the widgets are checked separately, since one could be reset
    // without the other.
    QCOMPARE(Child<QSpinBox>(m_dialog.get(), QStringLiteral("m_servePort"))->value(), 5555);
    QCOMPARE(Child<QSpinBox>(m_dialog.get(), QStringLiteral("m_monitoringBroadcastPort"))->value(), 22222);
    QVERIFY(!Child<QGroupBox>(m_dialog.get(), QStringLiteral("m_serveGroupBox"))->isChecked());
    QVERIFY(!Child<QCheckBox>(m_dialog.get(), QStringLiteral("m_useWindowsIdCheckBox"))->isChecked());
    // Defaults only fills in the dialog. The result counts as an edit that still has to be
    // applied.
    QVERIFY(Button("m_applyButton")->isEnabled());
}

// OK only asks: the window closes when the application has written the settings, also when
// nothing was edited (a write that fails must leave it open with its message).
void TestKorControlDialog::okLeavesClosingToTheApplication()
{
    QSignalSpy ok(m_dialog.get(), &KorContorlDlg::OkPressed);
    Child<QSpinBox>(m_dialog.get(), QStringLiteral("m_servePort"))->setValue(7000);
    QTest::mouseClick(Button("m_okButton"), Qt::LeftButton);
    QCOMPARE(ok.count(), 1);
    QVERIFY(m_dialog->isVisible());

    // 6001 is the sample's port, so nothing is edited any more when OK is pressed for the second
    // time. The spy keeps counting, hence 2 below.
    Child<QSpinBox>(m_dialog.get(), QStringLiteral("m_servePort"))->setValue(6001);
    QTest::mouseClick(Button("m_okButton"), Qt::LeftButton);
    QCOMPARE(ok.count(), 2);
    QVERIFY(m_dialog->isVisible());
}

void TestKorControlDialog::cancelAsksAfterEdit_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("closeButton"); // the window's close button instead of Cancel
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("closed");

    // No question is expected in this row, so its answer is never used. No is the stricter choice:
    // if a question did come up, the dialog would stay open and the row would fail.
    QTest::newRow("unchanged") << false << false << QMessageBox::No << true;
    QTest::newRow("edited, no") << true << false << QMessageBox::No << false;
    QTest::newRow("edited, yes") << true << false << QMessageBox::Yes << true;
    QTest::newRow("close button, edited, no") << true << true << QMessageBox::No << false;
    QTest::newRow("close button, edited, yes") << true << true << QMessageBox::Yes << true;
}

void TestKorControlDialog::cancelAsksAfterEdit()
{
    QFETCH(bool, edit);
    QFETCH(bool, closeButton);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, closed);

    if (edit)
        QTest::mouseClick(Child<QCheckBox>(m_dialog.get(), QStringLiteral("m_useWindowsIdCheckBox")), Qt::LeftButton);
    ModalBoxAnswerer question(answer, 3000);
    // close() sends the same close event as the window's own button, so both ways out have to lead
    // to the same question.
    if (closeButton)
        m_dialog->close();
    else
        QTest::mouseClick(Button("m_cancelButton"), Qt::LeftButton);
    // The question must appear exactly when there was an edit; an unchanged dialog has to close
    // without one.
    QCOMPARE(question.Seen(), edit);
    if (edit) {
        QCOMPARE(question.Text(),
            QStringLiteral("Изменения в настройках не были применены. Вы действительно хотите выйти?"));
        QCOMPARE(question.Icon(), QMessageBox::Question);
    }
    QCOMPARE(m_dialog->isVisible(), !closed);
}

void TestKorControlDialog::geometryIsKept()
{
    // Larger than the minimum, so a dialog that merely opened at its smallest size cannot pass: a
    // minimum of 425 x 325 gives 470 x 360.
    const QSize size = m_dialog->minimumSize() + QSize(45, 35);
    m_dialog->setGeometry(QRect(QPoint(40, 50), size));
    // Nothing is edited, so Cancel closes at once, and closing is what stores the geometry. init()
    // had emptied the settings, so the key found below comes from this dialog.
    QTest::mouseClick(Button("m_cancelButton"), Qt::LeftButton);
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(QSettings().contains(QStringLiteral("geometry")));

    // Never shown: the stored size has to be restored by the constructor already. Only the size is
    // compared, not the position.
    KorContorlDlg again(Shown());
    QCOMPARE(again.size(), size);
}

void TestKorControlDialog::missingHelpWarns_data()
{
    QTest::addColumn<bool>("key");
    QTest::newRow("button") << false;
    QTest::newRow("F1") << true;
}

void TestKorControlDialog::missingHelpWarns()
{
    QFETCH(bool, key);
    // No help file or pages beside this test.
    ModalBoxAnswerer warning(QMessageBox::Ok, 3000);
    // F1 goes to the dialog itself and not to the help button, so it has to be handled for the
    // window as a whole.
    if (key)
        QTest::keyClick(m_dialog.get(), Qt::Key_F1);
    else
        QTest::mouseClick(Button("m_helpButton"), Qt::LeftButton);
    QVERIFY(warning.Seen());
    QCOMPARE(warning.Text(), QStringLiteral("Не удалось запустить справку."));
    QCOMPARE(warning.Icon(), QMessageBox::Warning);
    // Missing help is only reported; it must not close the dialog.
    QVERIFY(m_dialog->isVisible());
}

// Written out instead of using QTEST_MAIN because the application has to be named between the
// creation of the QApplication and the first use of QSettings in init().
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    NameApplication(KorvanProgram::Control);
    TestKorControlDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_korcontrol_dialog.moc"
