/*
 * Runs the vendor's setup library for the length of one call: find the temporary directory,
 * unpack, load, ask whether a driver is installed, then install, update or uninstall it. A
 * SetupRun owns what the call puts on disk and into the process, so the many early returns need no
 * clean-up of their own. Function pointers taken from the library are usable only until Release,
 * so whatever needs them has to come before it. Installing and removing share the same path up to
 * the installed query and differ after it.
 */
#include "drivemate/DriverSetup.h"

#include "drivemate/GrdDrvApi.h"
#include "drivemate/InstallerLog.h"
#include "drivemate/PackageExtractor.h"
#include "drivemate/TempDirectory.h"
#include "drivemate/VendorLibrary.h"
#include "drivemate/WorkDirectory.h"

#include <windows.h>

#include <string>

namespace {

constexpr std::uint32_t kFirstPort = 1;
constexpr std::uint32_t kLastPort = 9;

// Drivers from this version and build on need no update.
constexpr std::uint32_t kCurrentVersion = 0x700;
constexpr std::uint32_t kCurrentBuild = 215;

// One call's directory, unpacked files and loaded library. Release unloads the library
// before its file is deleted, and deletes the files before their directory; the destructor
// releases whatever is still held on an early return.
class SetupRun final {
public:
    explicit SetupRun(const TempDirectory& temp)
        : m_temp(temp)
    {
    }
    ~SetupRun() { Release(); }
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;

    /// Makes the call's own directory and unpacks into it.
    bool Extract() { return m_directory.Create(m_temp.path) && ExtractPackage(m_directory, m_files); }
    // Needs a successful Extract first: the library is loaded by its path in this run's own
    // directory.
    bool Load() { return m_library.Load(m_directory.FilePath(L"grddrv.dll")); }
    const VendorLibrary& Library() const { return m_library; }
    /// The directory for the vendor's functions, or null when the ANSI code page cannot name
    /// it exactly (the vendor would be given another directory).
    const char* AnsiDirectory()
    {
        // Filled at the first request and kept, so the returned pointer stays valid as long as the
        // run does. A failed conversion is cleared because an empty string stands for failure
        // here.
        if (m_ansiDirectory.empty() && !m_directory.AnsiPath(m_ansiDirectory))
            m_ansiDirectory.clear();
        return m_ansiDirectory.empty() ? nullptr : m_ansiDirectory.c_str();
    }

    // After an explicit call the destructor comes here a second time, and after a failed Extract
    // or Load some parts were never filled, so every step must accept having nothing to release.
    void Release()
    {
        m_library.Unload();
        RemoveExtractedFiles(m_files);
        m_directory.Remove();
    }

private:
    // A copy, so the run does not depend on the caller's variable.
    TempDirectory m_temp;
    WorkDirectory m_directory;
    std::string m_ansiDirectory;
    ExtractedFiles m_files;
    VendorLibrary m_library;
};

bool IsWindowsNt()
{
    OSVERSIONINFOW info {};
    // GetVersionExW fails unless the structure's size is set before the call.
    info.dwOSVersionInfoSize = sizeof info;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    const BOOL known = GetVersionExW(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    // A failed query counts as not NT, which leaves the ports unconfigured.
    return known != FALSE && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// Sets the two properties of every port whose properties can be read.
void ConfigurePorts(const VendorLibrary& library)
{
    const auto getPort = library.Find<GrdDrvGetPortPropertiesFn>("GrdDrvGetPortProperties");
    const auto setPort = library.Find<GrdDrvSetPortPropertiesFn>("GrdDrvSetPortProperties");
    // Both functions are looked up before a port is touched: if either is missing, all ports stay
    // as they are.
    if (getPort == nullptr || setPort == nullptr)
        return;
    for (std::uint32_t port = kFirstPort; port <= kLastPort; ++port) {
        std::uint32_t value = 0;
        // The value read is not used; the call only tells whether this port's properties can be
        // read.
        if (getPort(port, 0, &value, nullptr) != 0)
            continue;
        // Property 0 becomes 1 and property 1 becomes 0. The results are ignored, so a failure at
        // one port does not stop the others.
        setPort(port, 0, 1, nullptr);
        setPort(port, 1, 0, nullptr);
    }
}

// Why a call fails before or beside the vendor's functions.
const wchar_t* const kNoTempDirectory = L"Ошибка получения временного каталога";
const wchar_t* const kNoAnsiDirectory = L"Путь временного каталога непредставим в кодировке ANSI";

// Ends in a space because the callers append the product's name, or the reference to it, and a
// full stop.
const wchar_t* const kInstallErrorMessage = L"Недостаточно прав для установки драйверов Guardant.\nДля исправления "
                                            L"ситуации попробуйте запустить программу Setup.exe из поставки программы ";
const wchar_t* const kProductNameReference = L"[ProductName]";

// The product's name for a text shown as it is, or the reference to it when it is not known.
std::wstring ProductNameText()
{
    const std::wstring name = ProductName();
    return name.empty() ? kProductNameReference : name;
}

// The installed driver is older than the one carried.
bool NeedsUpdate(std::uint32_t version, std::uint32_t build)
{
    // The build decides only within the same version: 0x700 build 214 is updated and 0x700 build
    // 215 is not, while 0x6FF is updated and 0x701 is kept whatever the build.
    return version < kCurrentVersion || (version == kCurrentVersion && build < kCurrentBuild);
}

} // namespace

SetupResult InstallDriver()
{
    TempDirectory directory;
    if (!FindTempDirectory(directory)) {
        LogInfo(kNoTempDirectory);
        return SetupFailed;
    }
    SetupRun run(directory);
    if (!run.Extract()) {
        LogInfo(L"Ошибка распаковки драйверов");
        return SetupFailed;
    }
    if (!run.Load()) {
        LogInfo(L"Ошибка загрузки библиотеки grddrv.dll");
        return SetupFailed;
    }
    const VendorLibrary& library = run.Library();

    const auto isInstalled = library.Find<GrdDrvIsInstalledFn>("GrdDrvIsInstalled");
    std::uint32_t installed = 0;
    if (isInstalled == nullptr || isInstalled(&installed) != 0) {
        LogInfo(L"Ошибка получения адреса процедуры GrdDrvIsInstalled");
        return SetupFailed;
    }
    const bool firstInstallation = installed == 0;
    if (!firstInstallation) {
        LogInfo(L"Драйвер Guardant был установлен. Получение версии...");
        const auto getVersion = library.Find<GrdDrvGetVersionFn>("GrdDrvGetVersion");
        std::uint32_t version = 0;
        std::uint32_t build = 0;
        // A driver whose version cannot be read is left alone rather than installed over.
        if (getVersion == nullptr || getVersion(&version, &build, nullptr) != 0) {
            LogInfo(L"Ошибка получения версии установленных драйверов Guardant");
            return SetupFailed;
        }
        if (!NeedsUpdate(version, build)) {
            LogInfo(L"Установленая версия драйверов Guardant не требует обновления");
            return SetupSucceeded;
        }
    }

    // Asked for only now, so a driver that is already current succeeds even where the directory
    // has no exact ANSI path.
    const char* const ansiDirectory = run.AnsiDirectory();
    if (ansiDirectory == nullptr) {
        LogInfo(kNoAnsiDirectory);
        return SetupFailed;
    }
    LogInfo(L"Устанавливаем/переустанавливаем драйвер Guardant");
    LogInfo(L"Установка драйвера с помощью grddrv.dll");
    const auto install = library.Find<GrdDrvInstallFn>("GrdDrvInstall");
    std::uint32_t reboot = 0;
    // The result is handled as unsigned, so a returned -1 would be logged as 4294967295. Without
    // the function the code is 0, which is why the test below checks the pointer too.
    const std::uint32_t code
        = install != nullptr ? static_cast<std::uint32_t>(install(ansiDirectory, nullptr, &reboot, nullptr)) : 0;
    if (install == nullptr || code != 0) {
        LogInfo(L"Ошибка Установки/переустановки драйвера Guardant");
        LogInfoWithValue(L"Код ошибки установки", std::to_wstring(code));
        // Released before the warning, whose box can wait for the user, so that the library and
        // its files are not held meanwhile.
        run.Release();
        LogInfo(L"Для установки драйверов Guardant требуется запустить установку от имени Администратора (или "
                L"Setup.exe)");
        // The property carries the [ProductName] reference, while the warning below gets the name
        // filled in, because its text is not formatted.
        SetInstallerProperty(
            L"GuardantInstallErrorMessage", std::wstring(kInstallErrorMessage) + kProductNameReference + L".");
        // A deferred action cannot set a property: the user is told through the installer too.
        ShowWarning(std::wstring(kInstallErrorMessage) + ProductNameText() + L".");
        return SetupSucceeded;
    }

    LogInfo(L"Конфигурирование драйвера Guardant");
    // An update leaves the port settings alone. This has to come before Release, since
    // ConfigurePorts calls into the loaded library.
    if (firstInstallation && IsWindowsNt())
        ConfigurePorts(library);
    run.Release();
    if (reboot != 0) {
        LogInfo(L"Требуется перезагрузка ОС после установки драйвера Guardant");
        RequestRestart();
        return SetupNeedsRestart;
    }
    LogInfo(L"Перезагрузка ОС после установки драйвера Guardant не требуется");
    return SetupSucceeded;
}

SetupResult RemoveDriver()
{
    TempDirectory directory;
    if (!FindTempDirectory(directory)) {
        LogInfo(kNoTempDirectory);
        return SetupFailed;
    }
    // Unpacking comes even before the question whether a driver is installed, because only the
    // unpacked library can answer it.
    SetupRun run(directory);
    if (!run.Extract()) {
        LogInfo(L"Ошибка распаковки драйверов");
        return SetupFailed;
    }
    if (!run.Load()) {
        LogInfo(L"Ошибка загрузки библиотеки grddrv.dll");
        return SetupFailed;
    }
    const VendorLibrary& library = run.Library();

    const auto isInstalled = library.Find<GrdDrvIsInstalledFn>("GrdDrvIsInstalled");
    std::uint32_t installed = 0;
    if (isInstalled == nullptr || isInstalled(&installed) != 0) {
        LogInfo(L"Ошибка получения адреса процедуры GrdDrvIsInstalled");
        return SetupFailed;
    }
    // Stays 0 when no driver is installed, so removing nothing ends as SetupSucceeded without a
    // restart.
    std::uint32_t reboot = 0;
    if (installed != 0) {
        const auto uninstall = library.Find<GrdDrvUnInstallFn>("GrdDrvUnInstall");
        if (uninstall == nullptr) {
            LogInfo(L"Ошибка получения адреса процедуры GrdDrvUnInstall");
            return SetupFailed;
        }
        const char* const ansiDirectory = run.AnsiDirectory();
        if (ansiDirectory == nullptr) {
            LogInfo(kNoAnsiDirectory);
            return SetupFailed;
        }
        const std::uint32_t code = static_cast<std::uint32_t>(uninstall(ansiDirectory, &reboot, nullptr));
        // Unlike a failed installation, a failed removal is returned to the installer as
        // SetupFailed.
        if (code != 0) {
            LogInfoWithValue(L"Ошибка удаления драйвера Guardant. Код ошибки", std::to_wstring(code));
            return SetupFailed;
        }
    }
    run.Release();
    if (reboot != 0) {
        RequestRestart();
        return SetupNeedsRestart;
    }
    return SetupSucceeded;
}
