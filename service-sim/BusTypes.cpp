/*
 * Converts the structures of systemd's D-Bus interface to and from their wire form. Each type has
 * a writing and a reading operator that must handle the same fields in the same order, since D-Bus
 * structures carry no field names. RegisterBusTypes then makes Qt D-Bus aware of the operators.
 */
#include "service-sim/BusTypes.h"

#include <QDBusMetaType>

QDBusArgument& operator<<(QDBusArgument& argument, const ExecCommand& command)
{
    argument.beginStructure();
    // The order and C++ types of the fields produce the signature: path s, argv as, ignoreFailure
    // b, the four times tttt, pid u, code and status ii.
    argument << command.path << command.argv << command.ignoreFailure << command.startRealtimeUs
             << command.startMonotonicUs << command.exitRealtimeUs << command.exitMonotonicUs << command.pid
             << command.code << command.status;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ExecCommand& command)
{
    argument.beginStructure();
    argument >> command.path >> command.argv >> command.ignoreFailure >> command.startRealtimeUs
        >> command.startMonotonicUs >> command.exitRealtimeUs >> command.exitMonotonicUs >> command.pid >> command.code
        >> command.status;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const UnitRef& unit)
{
    argument.beginStructure();
    argument << unit.name << unit.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, UnitRef& unit)
{
    argument.beginStructure();
    argument >> unit.name >> unit.path;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const JobRef& job)
{
    argument.beginStructure();
    argument << job.id << job.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, JobRef& job)
{
    argument.beginStructure();
    argument >> job.id >> job.path;
    argument.endStructure();
    return argument;
}

void RegisterBusTypes()
{
    // The list is registered besides its element, as each is a type of its own to Qt D-Bus.
    qDBusRegisterMetaType<ExecCommand>();
    qDBusRegisterMetaType<ExecCommandList>();
    qDBusRegisterMetaType<UnitRef>();
    qDBusRegisterMetaType<JobRef>();
}
