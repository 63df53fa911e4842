#include "KorControl/KorControl.h"
#include "common/ApplicationNames.h"
#include "common/MachineRegistry.h"
#include "common/ManagerConfigStore.h"
#include "common/QtTranslation.h"
#include "KorControl/ServiceControlManager.h"
#include "common/SingleInstanceLock.h"
#include "KorControl/SystemServiceBackend.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The application's name titles every message box and keys the single-instance check.
    NameApplication(KorvanProgram::Control);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/KorControl.ico")));

    const SingleInstanceLock lock(QApplication::applicationName());
    if (lock.AnotherInstanceRunning()) {
        QMessageBox::warning(nullptr, QApplication::applicationName(), QStringLiteral("Приложение уже запущено."));
        return 0;
    }
    qunsetenv("LD_LIBRARY_PATH");

    QTranslator translator;
    if (LoadQtTranslation(translator))
        QApplication::installTranslator(&translator);

    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    KorControl control(store, std::make_unique<ServiceControlManager>(CreateSystemServiceBackend()));
    // A program that cannot go on has told the user why; it ends as it did before its window
    // showed, with 0.
    QObject::connect(&control, &KorControl::Ready, &app, [](bool usable) {
        if (!usable)
            QApplication::exit(0);
    });
    control.Initialize();
    return QApplication::exec();
}
