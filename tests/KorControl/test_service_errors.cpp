// The message the control program shows for each result code.
#include "KorControl/ServiceErrors.h"

#include <QTest>

Q_DECLARE_METATYPE(ServiceMessageKind)

class TestServiceErrors : public QObject {
    Q_OBJECT

private slots:
    void describe_data();
    void describe();
};

void TestServiceErrors::describe_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<ServiceMessageKind>("kind");
    QTest::addColumn<QString>("text");

    const auto none = ServiceMessageKind::None;
    const auto warning = ServiceMessageKind::Warning;
    const auto critical = ServiceMessageKind::Critical;
    const QString reinstall = QStringLiteral("Произошла системная ошибка %1.\nПереустановите Менеджер защиты Korvan.");
    const QString notFound = QStringLiteral("Менеджер защиты Korvan не найден.");
    const QString stopTimeout = QStringLiteral("Истекло время ожидания останова службы Менеджера защиты Korvan.");
    const QString notResponding = QStringLiteral("Служба Менеджера защиты Korvan не отвечает.");

    QTest::newRow("success") << 0u << none << QString();
    QTest::newRow("already running") << 1056u << none << QString();
    QTest::newRow("shutting down") << 1115u << none << QString();
    for (quint32 code : {2u, 3u, 1068u, 1072u, 1075u})
        QTest::addRow("system error %u", code) << code << warning << reinstall.arg(code);
    QTest::newRow("access denied") << 5u << warning
                                   << QStringLiteral("Недостаточно прав. Требуются права администратора.");
    QTest::newRow("invalid name") << 123u << warning << notFound;
    QTest::newRow("missing service") << 1060u << warning << notFound;
    QTest::newRow("no timely response") << 1053u << warning << stopTimeout;
    QTest::newRow("stop timed out") << 0x20000001u << warning << stopTimeout;
    QTest::newRow("disabled") << 1058u << warning << QStringLiteral("Служба Менеджера защиты Korvan отключена.");
    QTest::newRow("cannot accept control") << 1061u << warning << notResponding;
    QTest::newRow("not active") << 1062u << warning << notResponding;
    QTest::newRow("logon failure") << 1069u << warning
                                   << QStringLiteral("У Вас недостаточно прав для запуска службы Менеджера Korvan.");
    QTest::newRow("start timed out") << 1070u << warning
                                     << QStringLiteral(
                                            "Истекло время ожидания запуска службы Менеджера защиты Korvan.");
    QTest::newRow("start failed") << 0x20000002u << warning
                                  << QStringLiteral("Не удалось запустить службу Менеджера защиты Korvan.");
    QTest::newRow("lagging client") << 1294u << critical << QStringLiteral("Произошла системная ошибка 1294.");
    QTest::newRow("unknown") << 6u << critical << QStringLiteral("Произошла системная ошибка 6.");
    QTest::newRow("largest") << 0xFFFFFFFFu << critical << QStringLiteral("Произошла системная ошибка 4294967295.");
}

void TestServiceErrors::describe()
{
    QFETCH(quint32, code);
    QFETCH(ServiceMessageKind, kind);
    QFETCH(QString, text);

    const ServiceErrorMessage message = Describe(code);
    QCOMPARE(message.kind, kind);
    QCOMPARE(message.text, text);
}

QTEST_GUILESS_MAIN(TestServiceErrors)
#include "test_service_errors.moc"
