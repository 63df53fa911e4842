#include "KorMonitor/KorMonitor.h"
#include "KorMonitor/usage/MonitorMetaTypes.h"
#include "common/QSingleInstanceGuard.h"
#include "common/QtTranslation.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quenmark"));
    QApplication::setOrganizationDomain(QStringLiteral("www.quenmark.ru"));
    // The title of every message box and the key of the single-instance check.
    QApplication::setApplicationName(QCoreApplication::translate("main", "Монитор защиты Korvan"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/KorMonitor.ico")));
    app.setStyleSheet(
        QStringLiteral("QHeaderView::section { border-style: outset; border-width: 1px; border-color: beige;}"));
    qunsetenv("LD_LIBRARY_PATH");

    QSingleInstanceGuard guard(QApplication::applicationName());
    if (guard.AnotherInstanceRunning()) {
        guard.ActivateRunningInstance();
        return 0;
    }

    QTranslator translator;
    if (LoadQtTranslation(translator))
        QApplication::installTranslator(&translator);

    RegisterMonitorMetaTypes();
    KorMonitor monitor;
    if (!monitor.Start())
        return 0;
    return QApplication::exec();
}
