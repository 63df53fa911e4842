#pragma once

#include <string>

// Reporting through the installer session that called an export: INFO lines for the
// installation log, warnings for the user, installer properties and the restart request. The
// session handle is process-wide and held by an InstallerSessionScope for the duration of one
// export call.

class InstallerSessionScope final {
public:
    explicit InstallerSessionScope(unsigned long session);
    ~InstallerSessionScope();
    InstallerSessionScope(const InstallerSessionScope&) = delete;
    InstallerSessionScope& operator=(const InstallerSessionScope&) = delete;
};

/// Sends one INFO line to the installation log.
void LogInfo(const std::wstring& text);
/// Sends "caption: value" as one INFO line.
void LogInfoWithValue(const std::wstring& caption, const std::wstring& value);
/// Sends a warning: a box with OK in a full user interface (the installation goes on after it),
/// a line of the log in a quiet one. The text is shown as it is, without property references.
void ShowWarning(const std::wstring& text);
/// Sets an installer property of the session. A deferred action cannot: the call is then lost.
void SetInstallerProperty(const std::wstring& name, const std::wstring& value);
/// Asks the installer to restart the system at the end of the installation.
void RequestRestart();
/// The product's name: the action's data ("CustomActionData") when it has any, which is how a
/// deferred action learns it, else the session's "ProductName". Empty when neither is known.
std::wstring ProductName();
