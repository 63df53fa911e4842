// Qt's own texts in Russian: the catalogues deployed beside the executable load and translate
// Qt's standard buttons.
#include "common/QtTranslation.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <QTest>

namespace {

/// The text of a message box's Yes button, without its mnemonic.
QString YesButtonText()
{
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&'));
}

} // namespace

class TestQtTranslation : public QObject {
    Q_OBJECT

private slots:
    void standardButtons_data();
    void standardButtons();
};

void TestQtTranslation::standardButtons_data()
{
    QTest::addColumn<bool>("install");
    QTest::addColumn<QString>("yes");
    QTest::newRow("not installed") << false << QStringLiteral("Yes");
    QTest::newRow("installed") << true << QStringLiteral("Да");
}

void TestQtTranslation::standardButtons()
{
    QFETCH(bool, install);
    QFETCH(QString, yes);
    QTranslator translator;
    QVERIFY2(LoadQtTranslation(translator), "translations/qt_ru.qm or a catalogue it names is missing");
    if (install)
        QVERIFY(QApplication::installTranslator(&translator));
    QCOMPARE(YesButtonText(), yes);
    QApplication::removeTranslator(&translator);
}

QTEST_MAIN(TestQtTranslation)
#include "test_qt_translation.moc"
