#include "KorMonitor/ui/BoundAgentWindow.h"

#include "tests/support/FindChild.h"
#include "tests/support/FocusChain.h"
#include "tests/support/Mnemonics.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/SampleSearchSettings.h"
#include "tests/support/Strings.h"
#include "tests/support/MonitorTestMain.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

// The spin box's own line edit: what the user typed, before the spin box corrects it.
QLineEdit* PortEdit(QSpinBox* spin)
{
    return spin->findChild<QLineEdit*>();
}

} // namespace

class TestBoundAgentWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutAndNames();
    void toolTips_data();
    void toolTips();
    void focusOrder();
    void fillShowsTheEntry_data();
    void fillShowsTheEntry();
    void okChecksTheEntry_data();
    void okChecksTheEntry();
    void okButtonPressRunsTheChecks();
    void everyWayOfCancelling_data();
    void everyWayOfCancelling();

private:
    BoundAgentWindow* Make(const QString& conflicts);

    std::unique_ptr<BoundAgentWindow> m_dialog;
};

void TestBoundAgentWindow::init()
{
    m_dialog.reset();
}

void TestBoundAgentWindow::cleanup()
{
    m_dialog.reset();
}

BoundAgentWindow* TestBoundAgentWindow::Make(const QString& conflicts)
{
    m_dialog = std::make_unique<BoundAgentWindow>(BoundRecords(conflicts), nullptr);
    return m_dialog.get();
}

void TestBoundAgentWindow::layoutAndNames()
{
    BoundAgentWindow* dialog = Make(QString());
    QCOMPARE(dialog->objectName(), QStringLiteral("BoundAgentWindow"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Свойства Менеджера"));
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->minimumSize(), QSize(320, 150));
    QCOMPARE(dialog->maximumSize(), QSize(320, 150));
    dialog->show();
    QCOMPARE(dialog->size(), QSize(320, 150));
    const Qt::WindowFlags flags = dialog->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    auto* name = Child<QLineEdit>(dialog, "m_visibleNameLine");
    auto* address = Child<QLineEdit>(dialog, "m_addressLine");
    auto* port = Child<QSpinBox>(dialog, "m_portSpinBox");
    auto* form = dialog->findChild<QFormLayout*>();
    QVERIFY(form != nullptr);
    QStringList labels;
    for (QWidget* field : {static_cast<QWidget*>(name), static_cast<QWidget*>(address), static_cast<QWidget*>(port)}) {
        auto* label = qobject_cast<QLabel*>(form->labelForField(field));
        QVERIFY(label != nullptr);
        labels << WithoutMnemonic(label->text());
        QCOMPARE(label->buddy(), field);
    }
    QCOMPARE(labels, Strings({"Отображаемое имя:", "Имя или IP-адрес:", "Порт обслуживания:"}));
    QVERIFY(name->text().isEmpty());
    QVERIFY(address->text().isEmpty());
    QCOMPARE(port->minimum(), 1);
    QCOMPARE(port->maximum(), 65535);
    QCOMPARE(port->value(), 5555);
    QCOMPARE(port->buttonSymbols(), QAbstractSpinBox::NoButtons);
    QCOMPARE(WithoutMnemonic(Child<QPushButton>(dialog, "m_okButton")->text()), QStringLiteral("Ок"));
    QCOMPARE(WithoutMnemonic(Child<QPushButton>(dialog, "m_cancelButton")->text()), QStringLiteral("Отмена"));
    QVERIFY2(MnemonicClashes(dialog).isEmpty(), qPrintable(MnemonicsOf(dialog).join(QStringLiteral("; "))));
    // OK and Cancel side by side below the form, OK first.
    QVERIFY(Child<QPushButton>(dialog, "m_okButton")->x() < Child<QPushButton>(dialog, "m_cancelButton")->x());
    QVERIFY(Child<QPushButton>(dialog, "m_okButton")->y() > port->y());
}

void TestBoundAgentWindow::toolTips_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("withLabel");
    QTest::addColumn<QString>("tip");
    const QString sameAddresses
        = QStringLiteral("Обязательное поле. В списке не должно быть двух закреплённых Менеджеров с одинаковыми адресами.");
    QTest::newRow("name") << "m_visibleNameLine" << true
                          << "Имя закреплённого Менеджера, которое будет отображаться в списке. Поле можно оставить "
                             "пустым, тогда имя будет назначено автоматически. Имена Менеджеров в списке должны быть "
                             "уникальными.";
    QTest::newRow("address") << "m_addressLine" << true
                             << QStringLiteral("Доменное имя/IP-адрес закреплённого Менеджера. ") + sameAddresses;
    QTest::newRow("port") << "m_portSpinBox" << true << QStringLiteral("Порт закреплённого Менеджера. ") + sameAddresses;
    QTest::newRow("ok") << "m_okButton" << false << "Применить изменения и закрыть диалог.";
    QTest::newRow("cancel") << "m_cancelButton" << false << "Закрыть диалог без применения изменений.";
    // clang-format on
}

void TestBoundAgentWindow::toolTips()
{
    QFETCH(QString, field);
    QFETCH(bool, withLabel);
    QFETCH(QString, tip);
    BoundAgentWindow* dialog = Make(QString());
    auto* widget = dialog->findChild<QWidget*>(field);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->toolTip(), tip);
    if (withLabel) {
        QWidget* label = dialog->findChild<QFormLayout*>()->labelForField(widget);
        QVERIFY(label != nullptr);
        QCOMPARE(label->toolTip(), tip);
    }
}

void TestBoundAgentWindow::focusOrder()
{
    BoundAgentWindow* dialog = Make(QString());
    const QStringList expected
        = Strings({"m_visibleNameLine", "m_addressLine", "m_portSpinBox", "m_okButton", "m_cancelButton"});
    QCOMPARE(FocusOrder(Child<QWidget>(dialog, "m_visibleNameLine"), expected), expected);
}

void TestBoundAgentWindow::fillShowsTheEntry_data()
{
    // clang-format off
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("named") << "10.0.0.5,3185,Офис," << "Офис" << "10.0.0.5" << 3185;
    QTest::newRow("unnamed shows its address as name") << "srv1.lan,80,," << "srv1.lan" << "srv1.lan" << 80;
    QTest::newRow("port 0 leaves the initial port") << "srv1.lan,0,x," << "x" << "srv1.lan" << 5555;
    // clang-format on
}

void TestBoundAgentWindow::fillShowsTheEntry()
{
    QFETCH(QString, entry);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(int, port);
    BoundAgentWindow* dialog = Make(QString());
    dialog->Fill(CBoundAgentRecord::FromString(entry));
    QCOMPARE(Child<QLineEdit>(dialog, "m_visibleNameLine")->text(), name);
    QCOMPARE(Child<QLineEdit>(dialog, "m_addressLine")->text(), address);
    QCOMPARE(Child<QSpinBox>(dialog, "m_portSpinBox")->value(), port);
}

void TestBoundAgentWindow::okChecksTheEntry_data()
{
    // clang-format off
    QTest::addColumn<QString>("conflicts"); // the other bound Managers
    QTest::addColumn<QString>("initial");   // the entry being edited; empty for a new one
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port"); // as typed
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("result"); // stored form, when accepted

    const char* badAddress = "Некорректный адрес Менеджера.";
    const char* badPort = "Номер порта должен лежать в диапазоне от 1 до 65535.";
    const char* sameName = "Закреплённый Менеджер с такими именем уже есть в списке.";
    const char* sameAddress = "Закреплённый Менеджер с таким адресом уже есть в списке.";
    const char* badName = "Отображаемое имя не может содержать запятую и управляющие символы.";
    const char* none = "";

    QTest::newRow("new entry") << "srv9,3185,Склад," << "" << "Офис" << "10.0.0.5" << "3185" << none
                               << "10.0.0.5,3185,Офис,";
    QTest::newRow("input trimmed") << "" << "" << "  Офис \t" << "  srv-1.lan  " << "3185" << none
                                   << "srv-1.lan,3185,Офис,";
    QTest::newRow("blank name stays empty") << "" << "" << "   " << "srv1" << "80" << none << "srv1,80,,";
    QTest::newRow("highest port") << "" << "" << "" << "srv1" << "65535" << none << "srv1,65535,,";
    QTest::newRow("address with port") << "" << "" << "" << "10.0.0.5:3185" << "3185" << badAddress << "";
    QTest::newRow("empty address") << "" << "" << "Офис" << "" << "3185" << badAddress << "";
    QTest::newRow("blank address") << "" << "" << "Офис" << "   " << "3185" << badAddress << "";
    QTest::newRow("underscore") << "" << "" << "" << "srv_1" << "3185" << badAddress << "";
    QTest::newRow("one character") << "" << "" << "" << "s" << "3185" << badAddress << "";
    QTest::newRow("address checked before port") << "" << "" << "" << "-srv" << "" << badAddress << "";
    QTest::newRow("empty port") << "" << "" << "" << "srv1" << "" << badPort << "";
    QTest::newRow("port 0") << "" << "" << "" << "srv1" << "0" << badPort << "";
    QTest::newRow("name equals an unnamed entry's address")
        << "srv1,3185,," << "" << "SRV1" << "srv2" << "3185" << sameName << "";
    QTest::newRow("unnamed, address equals a name") << "10.0.0.9,80,office," << "" << "" << "Office" << "81"
                                                    << sameName << "";
    QTest::newRow("same address and port, other name")
        << "srv1,3185,Main," << "" << "Other" << "SRV1" << "3185" << sameAddress << "";
    QTest::newRow("name checked before address") << "srv1,3185,Main," << "" << "main" << "srv1" << "3185" << sameName
                                                 << "";
    QTest::newRow("same address, other port") << "srv1,3185,Main," << "" << "Other" << "srv1" << "3186" << none
                                              << "srv1,3186,Other,";
    QTest::newRow("edit unchanged skips conflicts") << "x.lan,1,Main,;srv1,3185,y," << "srv1,3185,Main," << "Main"
                                                    << "srv1" << "3185" << none << "srv1,3185,Main,";
    QTest::newRow("edit unnamed unchanged keeps address as name")
        << "srv1,80,," << "srv1,3185,," << "srv1" << "srv1" << "3185" << none << "srv1,3185,srv1,";
    QTest::newRow("edit changing letter case only") << "x.lan,1,main," << "srv1,3185,Main," << "MAIN" << "SRV1"
                                                    << "3185" << none << "SRV1,3185,MAIN,";
    QTest::newRow("edit changed checks names") << "x.lan,1,Other," << "srv1,3185,Main," << "Other" << "srv1"
                                               << "3185" << sameName << "";
    QTest::newRow("edit changed checks addresses") << "srv2,3185,Other," << "srv1,3185,Main," << "Main" << "srv2"
                                                   << "3185" << sameAddress << "";
    QTest::newRow("edit checks the address first") << "" << "srv1,3185,Main," << "Main" << "srv1." << "3185"
                                                   << badAddress << "";
    QTest::newRow("comma in name") << "" << "" << "Отдел, кадров" << "srv1" << "3185" << badName << "";
    QTest::newRow("control character in name") << "" << "" << "Отдел\tкадров" << "srv1" << "3185" << badName << "";
    QTest::newRow("port checked before name") << "" << "" << "a,b" << "srv1" << "" << badPort << "";
    QTest::newRow("edit giving a name a comma") << "" << "srv1,3185,Main," << "Main, 2" << "srv1" << "3185" << badName
                                                << "";
    QTest::newRow("edit checks the port first") << "" << "srv1,3185,Main," << "Main" << "srv1" << "" << badPort << "";
    // clang-format on
}

void TestBoundAgentWindow::okChecksTheEntry()
{
    QFETCH(QString, conflicts);
    QFETCH(QString, initial);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, warning);
    QFETCH(QString, result);

    BoundAgentWindow* dialog = Make(conflicts);
    if (!initial.isEmpty())
        dialog->Fill(CBoundAgentRecord::FromString(initial));
    auto* nameLine = Child<QLineEdit>(dialog, "m_visibleNameLine");
    auto* addressLine = Child<QLineEdit>(dialog, "m_addressLine");
    auto* portSpin = Child<QSpinBox>(dialog, "m_portSpinBox");
    nameLine->setText(name);
    addressLine->setText(address);
    PortEdit(portSpin)->setText(port);
    QSignalSpy finished(dialog, &QDialog::finished);

    ModalBoxAnswerer answer(QMessageBox::Ok);
    dialog->OnOkButtonPressed();
    if (warning.isEmpty()) {
        QVERIFY2(!answer.Seen(), qPrintable(answer.Text()));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(dialog->GetResult().ToString(), result);
        return;
    }
    QVERIFY(answer.Seen());
    QCOMPARE(answer.Text(), warning);
    QCOMPARE(answer.Title(), QStringLiteral("Монитор защиты Korvan"));
    QCOMPARE(answer.Icon(), QMessageBox::Warning);
    QCOMPARE(answer.ButtonTexts().size(), 1);
    QVERIFY(answer.Answered());
    // Still open, the input as the user left it.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(nameLine->text(), name);
    QCOMPARE(addressLine->text(), address);
    QCOMPARE(PortEdit(portSpin)->text(), port);
    QVERIFY(!dialog->GetResult().IsValid());
}

void TestBoundAgentWindow::okButtonPressRunsTheChecks()
{
    BoundAgentWindow* dialog = Make(QStringLiteral("srv1,3185,Main,"));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto* ok = Child<QPushButton>(dialog, "m_okButton");
    Child<QLineEdit>(dialog, "m_visibleNameLine")->setText(QStringLiteral("Main"));
    Child<QLineEdit>(dialog, "m_addressLine")->setText(QStringLiteral("srv2"));
    {
        // The press itself checks, before any release.
        ModalBoxAnswerer answer(QMessageBox::Ok);
        QTest::mousePress(ok, Qt::LeftButton);
        QVERIFY(answer.Seen());
        QCOMPARE(answer.Text(), QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке."));
        QVERIFY(dialog->isVisible());
        QTest::mouseRelease(ok, Qt::LeftButton);
        // The answerer closes whatever is left open when it goes: only the box should have been.
        dialog->hide();
    }
    dialog->show();
    Child<QLineEdit>(dialog, "m_visibleNameLine")->setText(QStringLiteral("Second"));
    Child<QSpinBox>(dialog, "m_portSpinBox")->setValue(4000);
    QTest::mousePress(ok, Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->GetResult().ToString(), QStringLiteral("srv2,4000,Second,"));
}

void TestBoundAgentWindow::everyWayOfCancelling_data()
{
    // clang-format off
    QTest::addColumn<QString>("way");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape") << "escape";
    QTest::newRow("close button") << "close";
    // clang-format on
}

void TestBoundAgentWindow::everyWayOfCancelling()
{
    QFETCH(QString, way);
    BoundAgentWindow* dialog = Make(QString());
    dialog->Fill(CBoundAgentRecord::FromString(QStringLiteral("srv1,3185,Main,")));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    Child<QLineEdit>(dialog, "m_visibleNameLine")->setText(QStringLiteral("Changed"));
    QSignalSpy rejected(dialog, &QDialog::rejected);
    if (way == QStringLiteral("cancel"))
        QTest::mouseClick(Child<QPushButton>(dialog, "m_cancelButton"), Qt::LeftButton);
    else if (way == QStringLiteral("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        QVERIFY(dialog->close());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!dialog->GetResult().IsValid());
}

KOR_MONITOR_TEST_MAIN(TestBoundAgentWindow)

#include "test_bound_agent_window.moc"
