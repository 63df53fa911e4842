#pragma once

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

/// One entry of a Service's ExecStart property, D-Bus type (sasbttttuii).
struct ExecCommand {
    QString path;
    QStringList argv;
    bool ignoreFailure = false;
    quint64 startRealtimeUs = 0;
    quint64 startMonotonicUs = 0;
    quint64 exitRealtimeUs = 0;
    quint64 exitMonotonicUs = 0;
    quint32 pid = 0;
    qint32 code = 0; ///< CLD_EXITED, CLD_KILLED... of the last run, 0 before it ends
    qint32 status = 0;
};
using ExecCommandList = QList<ExecCommand>;

/// A unit reference as a Job's Unit property carries it, D-Bus type (so).
struct UnitRef {
    QString name;
    QDBusObjectPath path;
};

/// A unit's pending job as its Job property carries it, D-Bus type (uo): id 0 and path "/" for none.
struct JobRef {
    quint32 id = 0;
    QDBusObjectPath path {QStringLiteral("/")};
};

QDBusArgument& operator<<(QDBusArgument& argument, const ExecCommand& command);
const QDBusArgument& operator>>(const QDBusArgument& argument, ExecCommand& command);
QDBusArgument& operator<<(QDBusArgument& argument, const UnitRef& unit);
const QDBusArgument& operator>>(const QDBusArgument& argument, UnitRef& unit);
QDBusArgument& operator<<(QDBusArgument& argument, const JobRef& job);
const QDBusArgument& operator>>(const QDBusArgument& argument, JobRef& job);

Q_DECLARE_METATYPE(ExecCommand)
Q_DECLARE_METATYPE(ExecCommandList)
Q_DECLARE_METATYPE(UnitRef)
Q_DECLARE_METATYPE(JobRef)

/// Registers the types above with Qt D-Bus; call once before they travel.
void RegisterBusTypes();
