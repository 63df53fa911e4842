#include "common/OpenHelpTopic.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

namespace {

// The HTML Help API's wide-character entry point: export 15 of the HTML Help control.
using HtmlHelpW = HWND(WINAPI*)(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);
constexpr WORD kHtmlHelpWOrdinal = 15;
constexpr UINT kDisplayTopic = 0; // HH_DISPLAY_TOPIC

// The machine's registration only: the merged view of HKEY_CLASSES_ROOT includes the user's
// own classes, which an administrator's process (KorControl) must not load code from.
const wchar_t kHelpControlKey[] = L"Software\\Classes\\CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32";

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

/// The HTML Help control: where its class is registered, otherwise by its name from the
/// system directory (never the program's own directory).
HMODULE LoadHelpControl()
{
    wchar_t path[MAX_PATH] = {};
    DWORD size = sizeof(path);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kHelpControlKey, nullptr, RRF_RT_REG_SZ, nullptr, path, &size)
            == ERROR_SUCCESS
        && path[0] != L'\0') {
        if (HMODULE module = ::LoadLibraryW(path))
            return module;
    }
    return ::LoadLibraryExW(L"hhctrl.ocx", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

/// Null when the control or its entry point cannot be found. The control stays loaded.
HtmlHelpW BindHtmlHelp()
{
    const HMODULE module = LoadHelpControl();
    if (!module)
        return nullptr;
    const FARPROC entry = ::GetProcAddress(module, MAKEINTRESOURCEA(kHtmlHelpWOrdinal));
    return reinterpret_cast<HtmlHelpW>(reinterpret_cast<void*>(entry));
}

} // namespace

bool OpenHelpTopic(const QString& topic, quintptr ownerWindow)
{
    // Bound on the first call; a failure is kept, and every later call fails without a new try.
    static const HtmlHelpW htmlHelp = BindHtmlHelp();
    if (!htmlHelp)
        return false;
    const QString url = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator()
        + QStringLiteral("Korvan.chm::/") + topic;
    return htmlHelp(reinterpret_cast<HWND>(ownerWindow), reinterpret_cast<LPCWSTR>(url.utf16()), kDisplayTopic, 0)
        != nullptr;
}
