/*
 * Maps a result code to the message box that KorControl::OnError() shows, with one text for codes
 * that call for the same advice.
 */
#include "KorControl/ServiceErrors.h"

namespace {

ServiceErrorMessage Warning(const QString& text)
{
    return {ServiceMessageKind::Warning, text};
}

} // namespace

ServiceErrorMessage Describe(quint32 code)
{
    switch (code) {
    case 0:
    case kErrorServiceAlreadyRunning:
    case 1115: // ERROR_SHUTDOWN_IN_PROGRESS
        // The default kind None makes OnError() show nothing: starting a service that already runs
        // ends with 1056 and passes silently.
        return {};
    case 2:
    case 3:
    case 1068:
    case 1072:
    case 1075:
        return Warning(
            QStringLiteral("Произошла системная ошибка %1.\nПереустановите Менеджер защиты Korvan.").arg(code));
    case kErrorAccessDenied:
        return Warning(QStringLiteral("Недостаточно прав. Требуются права администратора."));
    case 123:
    case kErrorServiceDoesNotExist:
        return Warning(QStringLiteral("Менеджер защиты Korvan не найден."));
    case kErrorServiceRequestNotAcknowledged: // from a stop; a start's is reported as 1070
    case kErrorServiceStopTimedOut:
        return Warning(QStringLiteral("Истекло время ожидания останова службы Менеджера защиты Korvan."));
    case 1058:
        return Warning(QStringLiteral("Служба Менеджера защиты Korvan отключена."));
    case 1061:
    case 1062:
        return Warning(QStringLiteral("Служба Менеджера защиты Korvan не отвечает."));
    case 1069:
        return Warning(QStringLiteral("У Вас недостаточно прав для запуска службы Менеджера Korvan."));
    // Comes from a start that was not acknowledged, changed from 1053 in ServiceOperator::Run(),
    // or from AwaitRunning() using up its steps.
    case kErrorServiceRequestTimeout:
        return Warning(QStringLiteral("Истекло время ожидания запуска службы Менеджера защиты Korvan."));
    // Also the result when a state query fails during the start, since AwaitRunning() takes only
    // Running as success.
    case kErrorServiceStartFailed:
        return Warning(QStringLiteral("Не удалось запустить службу Менеджера защиты Korvan."));
    // Unlisted codes keep their number in the text; 1294, left after five lagging connection
    // attempts, ends up here.
    default:
        return {ServiceMessageKind::Critical, QStringLiteral("Произошла системная ошибка %1.").arg(code)};
    }
}
