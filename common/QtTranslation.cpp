/*
 * Builds the directory from the application's own path, so a QCoreApplication must exist before
 * the call.
 */
#include "common/QtTranslation.h"

#include <QCoreApplication>
#include <QTranslator>

bool LoadQtTranslation(QTranslator& translator)
{
    return translator.load(
        QStringLiteral("qt_ru.qm"), QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
}
