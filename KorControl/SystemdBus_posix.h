#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

/// What the systemd backend and its status watch share: systemd's bus names, one blocking call,
/// and the translation of systemd's answers into the Windows codes and states of ServiceBackend.
namespace SystemdBus {

extern const QString kService; ///< org.freedesktop.systemd1
extern const QString kManagerPath; ///< /org/freedesktop/systemd1
extern const QString kManagerInterface; ///< org.freedesktop.systemd1.Manager
extern const QString kUnitInterface; ///< org.freedesktop.systemd1.Unit
extern const QString kServiceInterface; ///< org.freedesktop.systemd1.Service
extern const QString kJobInterface; ///< org.freedesktop.systemd1.Job
extern const QString kPropertiesInterface; ///< org.freedesktop.DBus.Properties

/// Windows codes the backend gives for conditions that have no service-manager error of their own.
constexpr quint32 kErrorFileNotFound = 2; ///< the unit file is broken, or names no program
constexpr quint32 kErrorInvalidData = 13; ///< an answer of an unexpected type
constexpr quint32 kErrorInvalidName = 123; ///< the name cannot be a unit name
constexpr quint32 kErrorServiceCannotAcceptControl = 1061;
constexpr quint32 kErrorServiceNotActive = 1062;
constexpr quint32 kErrorServiceDisabled = 1058;
constexpr quint32 kErrorServerUnavailable = 1722; ///< RPC_S_SERVER_UNAVAILABLE: no bus, or no systemd on it
constexpr quint32 kErrorCallFailed = 1726; ///< RPC_S_CALL_FAILED: no answer in time, or an unknown error

/// How long one call may wait for its answer.
constexpr int kCallTimeoutMs = 10000;
/// How long a property read may wait: the state is read on the GUI thread, several times for one
/// notification, so a stalled service manager must not hold the window for long.
constexpr int kPropertyTimeoutMs = 3000;

/// The Windows code for a D-Bus error name (0 for an empty name).
quint32 ErrorCode(const QString& dbusErrorName);

/// The raw service state (ServiceBackend::kState...) of a unit's ActiveState and SubState.
quint32 RawState(const QString& activeState, const QString& subState);

/// Calls `method` of systemd's object `path` and waits for the answer (at most `timeoutMs`):
/// 0 with the answer's arguments, or the Windows code of the error (and the D-Bus error's name).
quint32 Call(const QDBusConnection& connection, const QString& path, const QString& interface, const QString& method,
    const QVariantList& arguments, QVariantList* answer = nullptr, QString* errorName = nullptr,
    int timeoutMs = kCallTimeoutMs);

/// Reads one property (org.freedesktop.DBus.Properties.Get, at most kPropertyTimeoutMs): 0 with the
/// value, or the Windows code.
quint32 GetProperty(const QDBusConnection& connection, const QString& path, const QString& interface,
    const QString& name, QVariant* value);

} // namespace SystemdBus
