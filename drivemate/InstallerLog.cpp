#include "drivemate/InstallerLog.h"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

namespace {
MSIHANDLE g_session = 0;
}

InstallerSessionScope::InstallerSessionScope(unsigned long session)
{
    g_session = session;
}

InstallerSessionScope::~InstallerSessionScope()
{
    g_session = 0;
}

void LogInfo(const std::wstring& text)
{
    const MSIHANDLE record = MsiCreateRecord(1);
    if (record == 0)
        return;
    MsiRecordSetStringW(record, 1, text.c_str());
    MsiProcessMessage(g_session, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

void LogInfoWithValue(const std::wstring& caption, const std::wstring& value)
{
    LogInfo(caption + L": " + value);
}

void SetInstallerProperty(const std::wstring& name, const std::wstring& value)
{
    MsiSetPropertyW(g_session, name.c_str(), value.c_str());
}
