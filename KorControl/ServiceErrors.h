#pragma once

#include <QString>

/// Result codes of service operations besides 0 (success) and the Windows error codes.
constexpr quint32 kErrorServiceStopTimedOut = 0x20000001; ///< did not stop within the time limit
constexpr quint32 kErrorServiceStartFailed = 0x20000002; ///< left the starting state without running

/// Windows error codes the service layer produces or tells apart.
constexpr quint32 kErrorAccessDenied = 5;
constexpr quint32 kErrorInvalidHandle = 6;
constexpr quint32 kErrorServiceRequestNotAcknowledged = 1053; ///< the service did not answer a control in time
constexpr quint32 kErrorServiceAlreadyRunning = 1056;
constexpr quint32 kErrorServiceDoesNotExist = 1060;
constexpr quint32 kErrorServiceRequestTimeout = 1070;
constexpr quint32 kErrorServiceNotifyClientLagging = 1294;

/// How the user is told of a result.
enum class ServiceMessageKind {
    None, ///< not at all
    Warning, ///< a warning box
    Critical, ///< a critical box
};

struct ServiceErrorMessage {
    ServiceMessageKind kind = ServiceMessageKind::None;
    QString text; ///< empty for None
};

/// The message box the control program shows for an operation or query result.
ServiceErrorMessage Describe(quint32 code);
