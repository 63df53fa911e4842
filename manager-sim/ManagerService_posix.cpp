/*
 * Refuses the service modes on systems without a Service Control Manager: installing and removing
 * print the reason and return exit status 1, while WaitForStart and Running return false with the
 * same reason in `error`.
 */
#include "manager-sim/ManagerService.h"

#include <cstdio>

// No Service Control Manager here: the program refuses the service modes before it gets this far.

struct ManagerService::State { };

QString ManagerService::Unavailable()
{
    return QStringLiteral("--service, --install-service and --remove-service need the Windows Service Control "
                          "Manager (on Linux the stand-in runs as an ordinary program)");
}

int ManagerService::Install(const QStringList&)
{
    std::fprintf(stderr, "manager-sim: %s\n", qPrintable(Unavailable()));
    return 1;
}

int ManagerService::Remove()
{
    std::fprintf(stderr, "manager-sim: %s\n", qPrintable(Unavailable()));
    return 1;
}

ManagerService::ManagerService(const FaultPlan&)
{
}

// Defaulted here rather than in the header because deleting the unique_ptr's State needs its
// complete type.
ManagerService::~ManagerService() = default;

bool ManagerService::WaitForStart(QString* error)
{
    *error = Unavailable();
    return false;
}

bool ManagerService::Running(QString* error)
{
    *error = Unavailable();
    return false;
}
