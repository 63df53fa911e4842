#pragma once

#include <string>

// Reporting through the installer session that called an export: INFO lines for the
// installation log and installer properties. The session handle is process-wide and held
// by an InstallerSessionScope for the duration of one export call.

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
/// Sets an installer property of the session.
void SetInstallerProperty(const std::wstring& name, const std::wstring& value);
