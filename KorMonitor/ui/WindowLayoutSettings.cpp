#include "KorMonitor/ui/WindowLayoutSettings.h"

#include "common/ApplicationNames.h"

std::unique_ptr<QSettings> OpenWindowLayoutSettings()
{
    const ApplicationNames names = NamesOf(KorvanProgram::Monitor);
    return std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope, names.organization, names.application);
}
