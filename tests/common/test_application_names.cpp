// The programs' names decide where their settings are stored (README, "Settings and logs"): a
// changed text would leave every user's window layout behind.
#include "common/ApplicationNames.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>

class TestApplicationNames final : public QObject {
    Q_OBJECT

private slots:
    void namesPlaceTheSettings_data();
    void namesPlaceTheSettings();
};

void TestApplicationNames::namesPlaceTheSettings_data()
{
    QTest::addColumn<int>("program");
    QTest::addColumn<QString>("application");
    QTest::newRow("KorMonitor") << int(KorvanProgram::Monitor) << QStringLiteral("Монитор защиты Korvan");
    QTest::newRow("KorControl") << int(KorvanProgram::Control) << QStringLiteral("Управление Менеджером защиты Korvan");
}

void TestApplicationNames::namesPlaceTheSettings()
{
    QFETCH(int, program);
    QFETCH(QString, application);
    NameApplication(KorvanProgram(program));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Quenmark"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("www.quenmark.ru"));
    QCOMPARE(QCoreApplication::applicationName(), application);

    // Settings without names of their own (KorControl's window place) and those that name
    // the program (KorMonitor's window layout) are one place.
    const ApplicationNames names = NamesOf(KorvanProgram(program));
    const QSettings named(QSettings::NativeFormat, QSettings::UserScope, names.organization, names.application);
    QString place = QSettings().fileName();
    QCOMPARE(place, named.fileName());
    // ~/.config/Quenmark/NAME.conf, or the registry's key Software\Quenmark\NAME.
    place.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QVERIFY2(place.endsWith(QStringLiteral("/Quenmark/") + application + QStringLiteral(".conf"))
            || place.endsWith(QStringLiteral("/Software/Quenmark/") + application),
        qPrintable(place));
}

QTEST_GUILESS_MAIN(TestApplicationNames)
#include "test_application_names.moc"
