#include "KorMonitor/KorMonitor.h"
#include "KorMonitor/usage/MonitorMetaTypes.h"
#include "common/ApplicationNames.h"
#include "common/QSingleInstanceGuard.h"
#include "common/QtTranslation.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The application's name titles every message box and keys the single-instance check.
    NameApplication(KorvanProgram::Monitor);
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
