// A stand-in for the hardware-key vendor's grddrv.dll, for tests of Drivemate.
//
// Its behaviour is scripted through the directory named by the environment variable
// GRDDRV_STANDIN_DIR:
//   script.txt  key=value lines, later lines win:
//     installed=0|1  version=N  build=N      the driver it reports (numbers as in C)
//     is-installed-result=N get-version-result=N install-result=N uninstall-result=N
//     install-reboot=0|1  uninstall-reboot=0|1
//     readable-ports=2,5,9                    ports whose properties can be read
//     report-directory=1                      GrdDrvInstall also records "directory ..." (below)
//   A successful installation appends "installed=1 version=0x700 build=215" to the
//   script, a successful removal "installed=0", so that a later call sees the change.
//   calls.txt   one line per call with its arguments, appended; also "load" and
//     "unload file=present|gone" (whether this DLL's file still existed when it was
//     unloaded by FreeLibrary), or "exit" when the process ended with it loaded.
//     "directory dacl=SDDL package-write=N" describes the directory it was given: its access
//     list, and the error of opening the package there for writing (0 when that worked).
// Without GRDDRV_STANDIN_DIR it reports no driver installed, succeeds and records nothing.
// Built with GRDDRV_IMPORTS_GRDDEP it imports grddep.dll, which it is not carried with.

#include "drivemate/GrdDrvApi.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#if defined(GRDDRV_IMPORTS_GRDDEP)
extern "C" __declspec(dllimport) int GrdDepPresent();
#endif

namespace {

HMODULE g_module = nullptr;

std::string StandInDirectory()
{
    char buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("GRDDRV_STANDIN_DIR", buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer)
        return {};
    std::string directory(buffer, length);
    if (directory.back() != '\\')
        directory += '\\';
    return directory;
}

std::map<std::string, std::string> ReadScript()
{
    std::map<std::string, std::string> script;
    const std::string directory = StandInDirectory();
    if (directory.empty())
        return script;
    std::ifstream in(directory + "script.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            script[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return script;
}

std::uint32_t Number(const std::map<std::string, std::string>& script, const char* key)
{
    const auto found = script.find(key);
    return found == script.end() ? 0 : static_cast<std::uint32_t>(std::strtoul(found->second.c_str(), nullptr, 0));
}

bool PortReadable(const std::map<std::string, std::string>& script, std::uint32_t port)
{
    const auto found = script.find("readable-ports");
    if (found == script.end())
        return false;
    std::istringstream list(found->second);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (std::strtoul(item.c_str(), nullptr, 10) == port)
            return true;
    }
    return false;
}

void Append(const char* file, const std::string& line)
{
    const std::string directory = StandInDirectory();
    if (directory.empty())
        return;
    std::ofstream out(directory + file, std::ios::app);
    out << line << '\n';
}

void Record(const std::string& line)
{
    Append("calls.txt", line);
}

std::string Reserved(const void* reserved)
{
    return reserved == nullptr ? "0" : "set";
}

// "size@filetime" of the driver package in `directory`, or "missing".
std::string DescribePackage(const char* directory)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    const std::string path = std::string(directory) + "GrdDriversRU.msi";
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return "missing";
    const unsigned long long time = (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32)
        | data.ftLastWriteTime.dwLowDateTime;
    return std::to_string(data.nFileSizeLow) + "@" + std::to_string(time);
}

bool OwnFileExists()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    return length != 0 && length < MAX_PATH && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

constexpr std::int32_t kInvalidParameter = 87;

// "directory dacl=... package-write=..." for the directory the vendor's functions are given.
std::string DescribeDirectory(const char* directory)
{
    std::string dacl = "unreadable";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(
            directory, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &descriptor)
        == ERROR_SUCCESS) {
        char* text = nullptr;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
                descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
            dacl = text;
            LocalFree(text);
        }
        LocalFree(descriptor);
    }
    const std::string package = std::string(directory) + "GrdDriversRU.msi";
    const HANDLE file = CreateFileA(package.c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD writeError = 0;
    if (file == INVALID_HANDLE_VALUE)
        writeError = GetLastError();
    else
        CloseHandle(file);
    return "directory dacl=" + dacl + " package-write=" + std::to_string(writeError);
}

} // namespace

extern "C" {

std::int32_t GRDDRV_CALL GrdDrvIsInstalled(std::uint32_t* installed)
{
    Record("GrdDrvIsInstalled");
#if defined(GRDDRV_IMPORTS_GRDDEP)
    if (GrdDepPresent() != 1)
        return kInvalidParameter;
#endif
    if (installed == nullptr)
        return kInvalidParameter;
    const auto script = ReadScript();
    *installed = Number(script, "installed");
    return static_cast<std::int32_t>(Number(script, "is-installed-result"));
}

std::int32_t GRDDRV_CALL GrdDrvGetVersion(std::uint32_t* version, std::uint32_t* build, void* reserved)
{
    Record("GrdDrvGetVersion reserved=" + Reserved(reserved));
    if (version == nullptr || build == nullptr)
        return kInvalidParameter;
    const auto script = ReadScript();
    *version = Number(script, "version");
    *build = Number(script, "build");
    return static_cast<std::int32_t>(Number(script, "get-version-result"));
}

std::int32_t GRDDRV_CALL GrdDrvInstall(const char* directory, void* reserved1, std::uint32_t* reboot, void* reserved2)
{
    if (directory == nullptr || reboot == nullptr) {
        Record("GrdDrvInstall null-argument");
        return kInvalidParameter;
    }
    Record(std::string("GrdDrvInstall dir=") + directory + " reserved=" + Reserved(reserved1) + ","
        + Reserved(reserved2) + " package=" + DescribePackage(directory));
    const auto script = ReadScript();
    if (Number(script, "report-directory") != 0)
        Record(DescribeDirectory(directory));
    const auto result = static_cast<std::int32_t>(Number(script, "install-result"));
    *reboot = Number(script, "install-reboot");
    if (result == 0)
        Append("script.txt", "installed=1\nversion=0x700\nbuild=215");
    return result;
}

std::int32_t GRDDRV_CALL GrdDrvGetPortProperties(
    std::uint32_t port, std::uint32_t property, std::uint32_t* value, void* reserved)
{
    Record("GrdDrvGetPortProperties port=" + std::to_string(port) + " property=" + std::to_string(property)
        + " reserved=" + Reserved(reserved));
    if (value == nullptr)
        return kInvalidParameter;
    *value = 0;
    return PortReadable(ReadScript(), port) ? 0 : 2;
}

std::int32_t GRDDRV_CALL GrdDrvSetPortProperties(
    std::uint32_t port, std::uint32_t property, std::uint32_t value, void* reserved)
{
    Record("GrdDrvSetPortProperties port=" + std::to_string(port) + " property=" + std::to_string(property)
        + " value=" + std::to_string(value) + " reserved=" + Reserved(reserved));
    return 0;
}

std::int32_t GRDDRV_CALL GrdDrvUnInstall(const char* directory, std::uint32_t* reboot, void* reserved)
{
    if (directory == nullptr || reboot == nullptr) {
        Record("GrdDrvUnInstall null-argument");
        return kInvalidParameter;
    }
    Record(std::string("GrdDrvUnInstall dir=") + directory + " reserved=" + Reserved(reserved)
        + " package=" + DescribePackage(directory));
    const auto script = ReadScript();
    const auto result = static_cast<std::int32_t>(Number(script, "uninstall-result"));
    *reboot = Number(script, "uninstall-reboot");
    if (result == 0)
        Append("script.txt", "installed=0");
    return result;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        DisableThreadLibraryCalls(module);
        Record("load");
    } else if (reason == DLL_PROCESS_DETACH) {
        // reserved is null when FreeLibrary unloads the library, set at process exit.
        Record(reserved == nullptr ? std::string("unload file=") + (OwnFileExists() ? "present" : "gone") : "exit");
    }
    return TRUE;
}

} // extern "C"
