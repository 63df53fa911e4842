/*
 * Turns log lines, warnings, property access and the restart request into Windows Installer calls
 * on one shared session handle. An InstallerSessionScope must be alive around every use, since the
 * helpers read that handle without checking it. Messages go through Send, which drops the text
 * silently when no record can be created.
 */
#include "drivemate/InstallerLog.h"

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

namespace {

MSIHANDLE g_session = 0;

void Send(INSTALLMESSAGE type, const std::wstring& text, bool plainTemplate)
{
    const MSIHANDLE record = MsiCreateRecord(1);
    if (record == 0)
        return;
    // "[1]" as the template shows the field as it is; without one the installer writes "1: text".
    if (plainTemplate)
        MsiRecordSetStringW(record, 0, L"[1]");
    MsiRecordSetStringW(record, 1, text.c_str());
    MsiProcessMessage(g_session, type, record);
    MsiCloseHandle(record);
}

std::wstring Property(const wchar_t* name)
{
    DWORD size = 0;
    wchar_t empty[1] = {};
    // The first call offers no room and only learns the length: for "abc" it reports
    // ERROR_MORE_DATA and 3, so the second gets 4 characters, one for the terminator.
    if (MsiGetPropertyW(g_session, name, empty, &size) != ERROR_MORE_DATA || size == 0)
        return {};
    std::wstring value(size + 1, L'\0');
    DWORD length = size + 1;
    if (MsiGetPropertyW(g_session, name, value.data(), &length) != ERROR_SUCCESS)
        return {};
    value.resize(length);
    return value;
}

} // namespace

InstallerSessionScope::InstallerSessionScope(unsigned long session)
{
    g_session = session;
}

InstallerSessionScope::~InstallerSessionScope()
{
    // Resets to 0 instead of restoring an earlier handle, so scopes must follow one another, not
    // nest.
    g_session = 0;
}

void LogInfo(const std::wstring& text)
{
    Send(INSTALLMESSAGE_INFO, text, false);
}

void LogInfoWithValue(const std::wstring& caption, const std::wstring& value)
{
    LogInfo(caption + L": " + value);
}

void ShowWarning(const std::wstring& text)
{
    Send(static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_WARNING | MB_OK | MB_ICONWARNING), text, true);
}

void SetInstallerProperty(const std::wstring& name, const std::wstring& value)
{
    MsiSetPropertyW(g_session, name.c_str(), value.c_str());
}

void RequestRestart()
{
    MsiSetMode(g_session, MSIRUNMODE_REBOOTATEND, TRUE);
}

std::wstring ProductName()
{
    const std::wstring data = Property(L"CustomActionData");
    return !data.empty() ? data : Property(L"ProductName");
}
