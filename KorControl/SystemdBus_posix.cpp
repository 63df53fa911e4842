#include "KorControl/SystemdBus_posix.h"
#include "KorControl/ServiceBackend.h"
#include "KorControl/ServiceErrors.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QHash>

namespace SystemdBus {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kServiceInterface = QStringLiteral("org.freedesktop.systemd1.Service");
const QString kJobInterface = QStringLiteral("org.freedesktop.systemd1.Job");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

quint32 ErrorCode(const QString& name)
{
    // systemd's errors and the bus's own, as the Service Control Manager would report the same:
    //   AccessDenied, InteractiveAuthorizationRequired (polkit wants a password) -> 5 access denied
    //   systemd1.NoSuchUnit                                 -> 1060 the service does not exist
    //   systemd1.UnitMasked, systemd1.OnlyByDependency      -> 1058 the service is disabled
    //   systemd1.LoadFailed, systemd1.BadUnitSetting        -> 2 (a broken unit file: "reinstall")
    //   systemd1.TransactionIsDestructive, JobTypeNotApplicable -> 1061 cannot accept the control now
    //   ServiceUnknown, NameHasNoOwner, NoServer, Disconnected  -> 1722 no service manager reachable
    //   NoReply, Timeout and anything else                  -> 1726 the call failed
    static const QHash<QString, quint32> codes = {
        {QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), kErrorAccessDenied},
        {QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"), kErrorAccessDenied},
        {QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"), kErrorServiceDoesNotExist},
        {QStringLiteral("org.freedesktop.systemd1.UnitMasked"), kErrorServiceDisabled},
        {QStringLiteral("org.freedesktop.systemd1.OnlyByDependency"), kErrorServiceDisabled},
        {QStringLiteral("org.freedesktop.systemd1.LoadFailed"), kErrorFileNotFound},
        {QStringLiteral("org.freedesktop.systemd1.BadUnitSetting"), kErrorFileNotFound},
        {QStringLiteral("org.freedesktop.systemd1.TransactionIsDestructive"), kErrorServiceCannotAcceptControl},
        {QStringLiteral("org.freedesktop.systemd1.JobTypeNotApplicable"), kErrorServiceCannotAcceptControl},
        {QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"), kErrorServerUnavailable},
        {QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"), kErrorServerUnavailable},
        {QStringLiteral("org.freedesktop.DBus.Error.NoServer"), kErrorServerUnavailable},
        {QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), kErrorServerUnavailable},
    };
    if (name.isEmpty())
        return 0;
    return codes.value(name, kErrorCallFailed);
}

quint32 RawState(const QString& activeState, const QString& subState)
{
    if (activeState == QLatin1String("active") || activeState == QLatin1String("reloading")
        || activeState == QLatin1String("refreshing"))
        return ServiceBackend::kStateRunning;
    if (activeState == QLatin1String("activating")) {
        // "auto-restart": the process has ended and systemd waits RestartSec= before a new start.
        // Nothing runs, nothing may come of it (a stop cancels it), and an operator's start that
        // meets it has failed: it reads as stopped, as a crashed service with recovery actions does
        // on Windows until the Service Control Manager starts it again.
        return subState == QLatin1String("auto-restart") ? ServiceBackend::kStateStopped
                                                         : ServiceBackend::kStateStartPending;
    }
    if (activeState == QLatin1String("deactivating"))
        return ServiceBackend::kStateStopPending;
    if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        return ServiceBackend::kStateStopped;
    // "maintenance" and whatever later versions add: nothing the dialog can act on, like a paused service.
    return ServiceBackend::kStatePaused;
}

quint32 Call(const QDBusConnection& connection, const QString& path, const QString& interface, const QString& method,
    const QVariantList& arguments, QVariantList* answer, QString* errorName, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    // Block, not BlockWithGui: no events of the calling thread are handled while it waits.
    const QDBusMessage reply = connection.call(message, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (errorName != nullptr)
            *errorName = reply.errorName();
        return ErrorCode(reply.errorName().isEmpty() ? QStringLiteral("?") : reply.errorName());
    }
    if (reply.type() != QDBusMessage::ReplyMessage)
        return kErrorCallFailed;
    if (answer != nullptr)
        *answer = reply.arguments();
    return 0;
}

quint32 GetProperty(const QDBusConnection& connection, const QString& path, const QString& interface,
    const QString& name, QVariant* value)
{
    QVariantList answer;
    const quint32 error = Call(connection, path, kPropertiesInterface, QStringLiteral("Get"), {interface, name},
        &answer, nullptr, kPropertyTimeoutMs);
    if (error != 0)
        return error;
    if (answer.size() != 1 || answer[0].userType() != qMetaTypeId<QDBusVariant>())
        return kErrorInvalidData;
    *value = answer[0].value<QDBusVariant>().variant();
    return 0;
}

} // namespace SystemdBus
