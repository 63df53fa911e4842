/*
 * Picks the fixed names for a program and sets them process-wide in Qt.
 */
#include "common/ApplicationNames.h"

#include <QCoreApplication>

ApplicationNames NamesOf(KorvanProgram program)
{
    ApplicationNames names;
    names.organization = QStringLiteral("Quenmark");
    names.domain = QStringLiteral("www.quenmark.ru");
    // Every value but Monitor takes the second name, so a new enumerator would share Control's
    // settings.
    names.application = program == KorvanProgram::Monitor ? QStringLiteral("Монитор защиты Korvan")
                                                          : QStringLiteral("Управление Менеджером защиты Korvan");
    return names;
}

void NameApplication(KorvanProgram program)
{
    const ApplicationNames names = NamesOf(program);
    // Static setters: they work even before the application object is constructed.
    QCoreApplication::setOrganizationName(names.organization);
    QCoreApplication::setOrganizationDomain(names.domain);
    QCoreApplication::setApplicationName(names.application);
}
