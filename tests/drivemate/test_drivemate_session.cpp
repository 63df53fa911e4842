// Drivemate inside real Windows Installer sessions, with the stand-in grddrv.dll:
// the exports called on a session opened on the test package (their results, the INFO
// lines exactly as the installer hands them to its user interface, the error property),
// and the package installed and removed by MsiInstallProductW and by msiexec.exe.
// After every path the unpacked files must be gone and the vendor's library unloaded; they are
// unpacked into a new private directory of each call's own, which goes too.

#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::wstring kErrorProperty = L"GuardantInstallErrorMessage";
const std::wstring kErrorMessage = L"Недостаточно прав для установки драйверов Guardant.\nДля исправления ситуации "
                                   L"попробуйте запустить программу Setup.exe из поставки программы [ProductName].";

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Lines as UTF-8 for readable failure messages.
std::vector<std::string> Utf8(const std::vector<std::wstring>& lines)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(Utf8(line));
    return out;
}

// INFO lines as the installer formats a one-field record without a template, in UTF-8.
std::vector<std::string> Formatted(const std::vector<std::wstring>& lines)
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(Utf8(L"1: " + line + L" "));
    return out;
}

fs::path ExeDirectory()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(std::wstring(path, length)).parent_path();
}

// The temporary directory the process started with; each workspace lives below it.
const fs::path& OriginalTemp()
{
    static const fs::path temp = [] {
        wchar_t path[MAX_PATH];
        const DWORD length = GetTempPathW(MAX_PATH, path);
        return fs::path(std::wstring(path, length));
    }();
    return temp;
}

// Directory helpers on the Win32 functions, which take paths longer than the C runtime's
// 260 characters.
void CreateDirectories(const std::wstring& path)
{
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}

// Names in a directory, without "." and "..".
std::vector<std::wstring> ListDirectory(const std::wstring& directory)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {L"<cannot list " + directory + L">"};
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

void RemoveTree(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        for (const auto& name : ListDirectory(path))
            RemoveTree(path + L"\\" + name);
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

// INFO and WARNING messages the installer hands to the external user interface.
std::mutex g_linesMutex;
std::vector<std::wstring> g_infoLines;
std::vector<std::wstring> g_warnings;
// Whether the vendor's library was loaded in this process when each line arrived.
std::vector<bool> g_vendorLoaded;

bool VendorLibraryLoaded()
{
    return GetModuleHandleW(L"grddrv.dll") != nullptr;
}

INT CALLBACK CaptureInfo(LPVOID, UINT type, LPCWSTR message)
{
    if ((type & 0xFF000000u) == INSTALLMESSAGE_INFO && message != nullptr) {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        g_infoLines.emplace_back(message);
        g_vendorLoaded.push_back(VendorLibraryLoaded());
    } else if ((type & 0xFF000000u) == INSTALLMESSAGE_WARNING && message != nullptr) {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        g_warnings.emplace_back(message);
        return IDOK;
    }
    return 0;
}

std::vector<std::wstring> TakeInfoLines()
{
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_vendorLoaded.clear();
    return std::exchange(g_infoLines, {});
}

std::vector<std::wstring> TakeWarnings()
{
    std::lock_guard<std::mutex> lock(g_linesMutex);
    return std::exchange(g_warnings, {});
}

// How many lines came, from the first, while the vendor's library was loaded; -1 when
// one came while it was loaded after one that came while it was not.
int LinesWhileLoaded()
{
    std::lock_guard<std::mutex> lock(g_linesMutex);
    const auto firstUnloaded = std::find(g_vendorLoaded.begin(), g_vendorLoaded.end(), false);
    if (std::find(firstUnloaded, g_vendorLoaded.end(), true) != g_vendorLoaded.end())
        return -1;
    return int(firstUnloaded - g_vendorLoaded.begin());
}

// A temporary directory (set as TMP and TEMP) and a stand-in directory for one case;
// removed with everything in it at the end.
class Workspace final {
public:
    // tempLength: the length of the temporary path, trailing backslash included (0: short);
    // leaf: the name of the temporary directory.
    explicit Workspace(size_t tempLength = 0, const std::wstring& leaf = L"temp")
    {
        static int counter = 0;
        m_base = OriginalTemp()
            / (L"drivemate-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
        m_standIn = m_base / L"standin";
        CreateDirectories(m_standIn.wstring());
        std::wstring temp = (m_base / leaf).wstring();
        if (tempLength != 0) {
            // Pad with directories of at most 200 characters up to the length asked for.
            while (temp.size() + 1 < tempLength) {
                const size_t room = tempLength - temp.size() - 1; // characters left before the backslash
                const size_t piece = room > 201 ? 200 : room - 1;
                temp += L"\\" + std::wstring(piece, L'x');
            }
        }
        m_temp = temp;
        CreateDirectories(m_temp);
        m_tempText = m_temp + L"\\";
        SetEnvironmentVariableW(L"TMP", m_temp.c_str());
        SetEnvironmentVariableW(L"TEMP", m_temp.c_str());
        SetEnvironmentVariableW(L"GRDDRV_STANDIN_DIR", m_standIn.c_str());
    }

    ~Workspace()
    {
        SetEnvironmentVariableW(L"TMP", OriginalTemp().c_str());
        SetEnvironmentVariableW(L"TEMP", OriginalTemp().c_str());
        SetEnvironmentVariableW(L"GRDDRV_STANDIN_DIR", nullptr);
        RemoveTree(m_base.wstring());
    }

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::wstring& TempPath() const { return m_tempText; }
    fs::path Dir() const { return m_base; }

    void Script(const std::string& text) const { std::ofstream(m_standIn / L"script.txt") << text << '\n'; }

    // The stand-in's records, with the temporary path written as {temp}, a directory of 8
    // hexadecimal digits in it as {work}, and the unpacked package's size and time as
    // {package} when they match the fixture's.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(m_standIn / L"calls.txt");
        const std::string temp = Utf8(m_tempText);
        const std::string package = FixturePackage();
        for (std::string line; std::getline(in, line);) {
            for (const auto& [text, name] : {std::pair {temp, "{temp}"}, std::pair {package, "{package}"}}) {
                const auto at = line.find(text);
                if (!text.empty() && at != std::string::npos)
                    line.replace(at, text.size(), name);
            }
            const auto at = line.find("{temp}");
            if (at != std::string::npos && line.size() >= at + 15 && line[at + 14] == '\\'
                && std::all_of(
                    line.begin() + at + 6, line.begin() + at + 14, [](char c) { return std::isxdigit(c) != 0; }))
                line.replace(at, 15, "{work}");
            calls.push_back(line);
        }
        return calls;
    }

    // Writes a file of the temporary directory itself.
    void PutTempFile(const std::wstring& name, const std::string& content) const
    {
        std::ofstream(fs::path(m_temp) / name, std::ios::binary) << content;
    }
    std::string TempFile(const std::wstring& name) const
    {
        std::ifstream in(fs::path(m_temp) / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Names of the files left in the temporary directory.
    std::vector<std::string> TempFiles() const { return Utf8(ListDirectory(m_temp)); }

    // "size@filetime" of the package fixture, as the stand-in describes the unpacked one.
    static std::string FixturePackage()
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        const fs::path path = ExeDirectory() / L"fixture" / L"GrdDriversRU.msi";
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            return "fixture missing";
        const unsigned long long time = (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32)
            | data.ftLastWriteTime.dwLowDateTime;
        return std::to_string(data.nFileSizeLow) + "@" + std::to_string(time);
    }

private:
    fs::path m_base;
    fs::path m_standIn;
    std::wstring m_temp;
    std::wstring m_tempText;
};

// An installer session opened on the test package, as the installer gives one to a
// custom action.
class PackageSession final {
public:
    PackageSession() { m_status = MsiOpenPackageW((ExeDirectory() / L"drivemate-test.msi").c_str(), &m_handle); }
    ~PackageSession()
    {
        if (m_handle != 0)
            MsiCloseHandle(m_handle);
    }
    PackageSession(const PackageSession&) = delete;
    PackageSession& operator=(const PackageSession&) = delete;

    UINT Status() const { return m_status; }
    MSIHANDLE Handle() const { return m_handle; }

    std::wstring Property(const std::wstring& name) const
    {
        wchar_t buffer[1024];
        DWORD size = 1024;
        if (MsiGetPropertyW(m_handle, name.c_str(), buffer, &size) != ERROR_SUCCESS)
            return L"<unreadable>";
        return std::wstring(buffer, size);
    }

private:
    MSIHANDLE m_handle = 0;
    UINT m_status = 0;
};

using Export = UINT(__stdcall*)(MSIHANDLE);

// A Drivemate DLL of this build tree, loaded into this process.
class Drivemate final {
public:
    explicit Drivemate(const wchar_t* file)
        : m_module(LoadLibraryW((ExeDirectory() / file).c_str()))
    {
    }
    ~Drivemate()
    {
        if (m_module != nullptr)
            FreeLibrary(m_module);
    }
    Drivemate(const Drivemate&) = delete;
    Drivemate& operator=(const Drivemate&) = delete;

    Export Find(const char* name) const
    {
        if (m_module == nullptr)
            return nullptr;
        return reinterpret_cast<Export>(reinterpret_cast<void (*)()>(GetProcAddress(m_module, name)));
    }

private:
    HMODULE m_module;
};

// Calls one export of `file` on a fresh session; returns its result as the signed code.
int CallExport(const wchar_t* file, const char* name, PackageSession& session)
{
    Drivemate drivemate(file);
    const Export function = drivemate.Find(name);
    if (function == nullptr) {
        ADD_FAILURE() << "no export " << name;
        return 1000;
    }
    TakeInfoLines();
    TakeWarnings();
    return static_cast<int>(function(session.Handle()));
}

std::vector<std::string> PortCalls(std::initializer_list<int> readable)
{
    std::vector<std::string> calls;
    for (int port = 1; port <= 9; ++port) {
        calls.push_back("GrdDrvGetPortProperties port=" + std::to_string(port) + " property=0 reserved=0");
        if (std::find(readable.begin(), readable.end(), port) != readable.end()) {
            const std::string set = "GrdDrvSetPortProperties port=" + std::to_string(port);
            calls.push_back(set + " property=0 value=1 reserved=0");
            calls.push_back(set + " property=1 value=0 reserved=0");
        }
    }
    return calls;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::string kInstallCall = "GrdDrvInstall dir={work} reserved=0,0 package={package}";
const std::string kUninstallCall = "GrdDrvUnInstall dir={work} reserved=0 package={package}";
const std::string kVersionCall = "GrdDrvGetVersion reserved=0";

const std::wstring kInstalling = L"Устанавливаем/переустанавливаем драйвер Guardant";
const std::wstring kWithGrddrv = L"Установка драйвера с помощью grddrv.dll";
const std::wstring kConfiguring = L"Конфигурирование драйвера Guardant";
const std::wstring kNoRestart = L"Перезагрузка ОС после установки драйвера Guardant не требуется";
const std::wstring kRestart = L"Требуется перезагрузка ОС после установки драйвера Guardant";
const std::wstring kWasInstalled = L"Драйвер Guardant был установлен. Получение версии...";
const std::wstring kUpToDate = L"Установленая версия драйверов Guardant не требует обновления";
const std::wstring kInstallFailed = L"Ошибка Установки/переустановки драйвера Guardant";
const std::wstring kRunAsAdministrator
    = L"Для установки драйверов Guardant требуется запустить установку от имени Администратора (или Setup.exe)";
// The message as a warning, with the test package's name.
const std::wstring kWarning = L"Недостаточно прав для установки драйверов Guardant.\nДля исправления ситуации "
                              L"попробуйте запустить программу Setup.exe из поставки программы Korvan Drivemate Test.";
const std::wstring kNoTempDirectory = L"Ошибка получения временного каталога";
const std::wstring kUnpackFailed = L"Ошибка распаковки драйверов";
const std::wstring kIsInstalledFailed = L"Ошибка получения адреса процедуры GrdDrvIsInstalled";

struct ExportCase {
    const char* name;
    const char* exportName;
    std::string script;
    int result;
    std::vector<std::wstring> lines;
    int linesWhileLoaded; // the first lines, logged before the library was unloaded
    std::vector<std::string> calls; // between "load" and "unload file=present"
    bool errorProperty;
};

// Calls one export of the Drivemate variant `file` on a fresh session and checks all that
// the case expects.
void RunExportCase(const wchar_t* file, const ExportCase& c)
{
    SCOPED_TRACE(c.name);
    // The session first: opening a package leaves a working copy in the temporary directory.
    PackageSession session;
    ASSERT_EQ(session.Status(), ERROR_SUCCESS);
    Workspace workspace;
    workspace.Script(c.script);

    EXPECT_EQ(CallExport(file, c.exportName, session), c.result);
    EXPECT_EQ(LinesWhileLoaded(), c.linesWhileLoaded);
    EXPECT_EQ(Utf8(TakeInfoLines()), Formatted(c.lines));
    EXPECT_EQ(workspace.Calls(), Join({{"load"}, c.calls, {"unload file=present"}}));
    EXPECT_EQ(Utf8(session.Property(kErrorProperty)), c.errorProperty ? Utf8(kErrorMessage) : "");
    // The failed installation's message also reaches the user, with the product's name in it.
    EXPECT_EQ(Utf8(TakeWarnings()),
        c.errorProperty ? Utf8(std::vector<std::wstring> {kWarning}) : Utf8(std::vector<std::wstring> {}));
    // A restart the driver needs is asked of the installer.
    EXPECT_EQ(MsiGetMode(session.Handle(), MSIRUNMODE_REBOOTATEND) != FALSE, c.result == -1);
    EXPECT_EQ(workspace.TempFiles(), std::vector<std::string> {});
    EXPECT_FALSE(VendorLibraryLoaded());
}

class DrivemateSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OriginalTemp();
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        MsiSetExternalUIW(CaptureInfo, INSTALLLOGMODE_INFO | INSTALLLOGMODE_WARNING, nullptr);
    }
};

} // namespace

TEST_F(DrivemateSession, ExportsOnAnInstallerSession)
{
    const std::vector<ExportCase> cases = {
        {"first installation configures the readable ports", "i", "installed=0\nreadable-ports=2,5,9", 0,
            {kInstalling, kWithGrddrv, kConfiguring, kNoRestart}, 3,
            Join({{"GrdDrvIsInstalled", kInstallCall}, PortCalls({2, 5, 9})}), false},
        {"first installation, no port readable", "i", "installed=0", 0,
            {kInstalling, kWithGrddrv, kConfiguring, kNoRestart}, 3,
            Join({{"GrdDrvIsInstalled", kInstallCall}, PortCalls({})}), false},
        {"version 0x700 build 215 is left alone", "i", "installed=1\nversion=0x700\nbuild=215\nreadable-ports=1", 0,
            {kWasInstalled, kUpToDate}, 2, {"GrdDrvIsInstalled", kVersionCall}, false},
        {"a newer version is left alone", "i", "installed=1\nversion=0x701\nbuild=0", 0, {kWasInstalled, kUpToDate}, 2,
            {"GrdDrvIsInstalled", kVersionCall}, false},
        {"build 214 is updated without port configuration", "i",
            "installed=1\nversion=0x700\nbuild=214\nreadable-ports=1,2", 0,
            {kWasInstalled, kInstalling, kWithGrddrv, kConfiguring, kNoRestart}, 4,
            {"GrdDrvIsInstalled", kVersionCall, kInstallCall}, false},
        {"an older version is updated", "i", "installed=1\nversion=0x6FF\nbuild=999", 0,
            {kWasInstalled, kInstalling, kWithGrddrv, kConfiguring, kNoRestart}, 4,
            {"GrdDrvIsInstalled", kVersionCall, kInstallCall}, false},
        {"installation failing with 5 sets the property and goes on", "i", "installed=0\ninstall-result=5", 0,
            {kInstalling, kWithGrddrv, kInstallFailed, L"Код ошибки установки: 5", kRunAsAdministrator}, 4,
            {"GrdDrvIsInstalled", kInstallCall}, true},
        {"a negative error code is shown unsigned", "i", "installed=1\nversion=0x600\ninstall-result=-1", 0,
            {kWasInstalled, kInstalling, kWithGrddrv, kInstallFailed, L"Код ошибки установки: 4294967295",
                kRunAsAdministrator},
            5, {"GrdDrvIsInstalled", kVersionCall, kInstallCall}, true},
        {"restart needed", "i", "installed=0\ninstall-reboot=1\nreadable-ports=3", -1,
            {kInstalling, kWithGrddrv, kConfiguring, kRestart}, 3,
            Join({{"GrdDrvIsInstalled", kInstallCall}, PortCalls({3})}), false},
        {"GrdDrvIsInstalled failing", "i", "is-installed-result=1", -2, {kIsInstalledFailed}, 1, {"GrdDrvIsInstalled"},
            false},
        {"GrdDrvGetVersion failing", "i", "installed=1\nget-version-result=3", -2,
            {kWasInstalled, L"Ошибка получения версии установленных драйверов Guardant"}, 2,
            {"GrdDrvIsInstalled", kVersionCall}, false},
        {"removal when not installed", "u", "installed=0", 0, {}, 0, {"GrdDrvIsInstalled"}, false},
        {"removal", "u", "installed=1", 0, {}, 0, {"GrdDrvIsInstalled", kUninstallCall}, false},
        {"removal needing a restart", "u", "installed=1\nuninstall-reboot=1", -1, {}, 0,
            {"GrdDrvIsInstalled", kUninstallCall}, false},
        {"removal failing says why, with the code", "u", "installed=1\nuninstall-result=1", -2,
            {L"Ошибка удаления драйвера Guardant. Код ошибки: 1"}, 1, {"GrdDrvIsInstalled", kUninstallCall}, false},
        {"removal, GrdDrvIsInstalled failing", "u", "is-installed-result=1", -2, {kIsInstalledFailed}, 1,
            {"GrdDrvIsInstalled"}, false},
    };

    for (const ExportCase& c : cases)
        RunExportCase(L"drivemate-test.dll", c);
}

// A vendor library that lacks functions: Drivemate variants carrying stand-ins that export
// only GrdDrvIsInstalled, or everything but one of the two port functions.
TEST_F(DrivemateSession, MissingVendorFunctions)
{
    const ExportCase onlyIsInstalled[] = {
        {"GrdDrvInstall missing: code 0, the property, and the installation goes on", "i", "installed=0", 0,
            {kInstalling, kWithGrddrv, kInstallFailed, L"Код ошибки установки: 0", kRunAsAdministrator}, 4,
            {"GrdDrvIsInstalled"}, true},
        {"GrdDrvGetVersion missing", "i", "installed=1", -2,
            {kWasInstalled, L"Ошибка получения версии установленных драйверов Guardant"}, 2, {"GrdDrvIsInstalled"},
            false},
        {"GrdDrvUnInstall missing", "u", "installed=1", -2, {L"Ошибка получения адреса процедуры GrdDrvUnInstall"}, 1,
            {"GrdDrvIsInstalled"}, false},
        {"removal when not installed needs no GrdDrvUnInstall", "u", "installed=0", 0, {}, 0, {"GrdDrvIsInstalled"},
            false},
    };
    for (const ExportCase& c : onlyIsInstalled)
        RunExportCase(L"drivemate-bare.dll", c);

    // Ports are configured only when both port functions exist.
    const ExportCase missingPortFunction {"first installation with one port function missing", "i",
        "installed=0\nreadable-ports=1,2", 0, {kInstalling, kWithGrddrv, kConfiguring, kNoRestart}, 3,
        {"GrdDrvIsInstalled", kInstallCall}, false};
    RunExportCase(L"drivemate-noget.dll", missingPortFunction);
    RunExportCase(L"drivemate-noset.dll", missingPortFunction);
}

TEST_F(DrivemateSession, TemporaryPathLimit)
{
    struct Case {
        size_t length;
        int result;
    };
    for (const char* exportName : {"i", "u"}) {
        for (const Case& c : {Case {200, 0}, Case {244, 0}, Case {245, -2}, Case {300, -2}}) {
            SCOPED_TRACE(std::string(exportName) + " with a temporary path of " + std::to_string(c.length));
            PackageSession session;
            ASSERT_EQ(session.Status(), ERROR_SUCCESS);
            Workspace workspace(c.length);
            ASSERT_EQ(workspace.TempPath().size(), c.length);
            workspace.Script("installed=0");

            EXPECT_EQ(CallExport(L"drivemate-test.dll", exportName, session), c.result);
            if (c.result == -2) {
                EXPECT_EQ(Utf8(TakeInfoLines()), Formatted({kNoTempDirectory}));
                EXPECT_EQ(workspace.Calls(), std::vector<std::string> {}) << "the library was never loaded";
            } else {
                EXPECT_EQ(workspace.Calls().front(), "load");
            }
            EXPECT_EQ(workspace.TempFiles(), std::vector<std::string> {});
            EXPECT_FALSE(VendorLibraryLoaded());
        }
    }
}

TEST_F(DrivemateSession, DamagedPackageFailsTheUnpacking)
{
    for (const wchar_t* file : {L"drivemate-long.dll", L"drivemate-short.dll"}) {
        for (const char* exportName : {"i", "u"}) {
            SCOPED_TRACE(Utf8(file) + " " + exportName);
            PackageSession session;
            ASSERT_EQ(session.Status(), ERROR_SUCCESS);
            Workspace workspace;
            workspace.Script("installed=1");

            EXPECT_EQ(CallExport(file, exportName, session), -2);
            EXPECT_EQ(LinesWhileLoaded(), 0);
            EXPECT_EQ(Utf8(TakeInfoLines()), Formatted({kUnpackFailed}));
            EXPECT_EQ(workspace.Calls(), std::vector<std::string> {}) << "grddrv.dll must not be loaded";
            EXPECT_EQ(workspace.TempFiles(), std::vector<std::string> {}) << "the unpacked grddrv.dll is removed";
        }
    }
}

// Files of the same names that another installer put in the temporary directory are neither
// used, changed nor deleted.
TEST_F(DrivemateSession, OtherFilesInTheTemporaryDirectoryAreLeftAlone)
{
    const std::vector<std::wstring> names = {L"GrdDriversEN.msi", L"GrdDriversRU.msi", L"grddrv.dll"};
    for (const auto& [exportName, script] : {std::pair {"i", "installed=0"}, std::pair {"u", "installed=1"}}) {
        SCOPED_TRACE(exportName);
        PackageSession session;
        ASSERT_EQ(session.Status(), ERROR_SUCCESS);
        Workspace workspace;
        workspace.Script(script);
        for (const std::wstring& name : names)
            workspace.PutTempFile(name, "another installer's " + Utf8(name));

        EXPECT_EQ(CallExport(L"drivemate-test.dll", exportName, session), 0);
        const std::vector<std::string> calls = workspace.Calls();
        EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                      [](const std::string& call) { return call.find("dir={work} ") != std::string::npos; }),
            calls.end())
            << "the vendor got the call's own directory";
        std::vector<std::string> left = workspace.TempFiles();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, Utf8(names));
        for (const std::wstring& name : names)
            EXPECT_EQ(workspace.TempFile(name), "another installer's " + Utf8(name));
    }
}

// The directory the vendor's library gets is the installing account's and the system's only,
// and the unpacked package cannot be opened for writing while the library works with it.
TEST_F(DrivemateSession, UnpacksIntoAPrivateDirectoryHeldOpen)
{
    std::string user;
    {
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        unsigned char buffer[256];
        DWORD size = sizeof buffer;
        ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, size, &size));
        char* sid = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid));
        user = sid;
        LocalFree(sid);
        CloseHandle(token);
    }
    PackageSession session;
    ASSERT_EQ(session.Status(), ERROR_SUCCESS);
    Workspace workspace;
    workspace.Script("installed=0\nreport-directory=1");

    EXPECT_EQ(CallExport(L"drivemate-test.dll", "i", session), 0);
    const std::vector<std::string> calls = workspace.Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[2], kInstallCall);
    // The access list's entries, in any order (the protected flag is asked for, but Wine does
    // not report it back).
    const std::string prefix = "directory dacl=D:";
    ASSERT_EQ(calls[3].rfind(prefix, 0), 0u) << calls[3];
    const std::string suffix = " package-write=" + std::to_string(ERROR_SHARING_VIOLATION);
    ASSERT_GT(calls[3].size(), prefix.size() + suffix.size()) << calls[3];
    EXPECT_EQ(calls[3].substr(calls[3].size() - suffix.size()), suffix) << "the package can be written: " << calls[3];
    std::string entries = calls[3].substr(prefix.size(), calls[3].size() - prefix.size() - suffix.size());
    if (!entries.empty() && entries[0] == 'P')
        entries.erase(0, 1);
    const std::string own = "(A;OICI;FA;;;" + user + ")";
    const std::string system = "(A;OICI;FA;;;SY)";
    EXPECT_TRUE(entries == own + system || entries == system + own) << entries;
    EXPECT_EQ(workspace.TempFiles(), std::vector<std::string> {});
}

// The vendor's library finds its own imports in its directory and System32 only: a library it
// imports is not taken from PATH or the current directory, which the starting account decides.
TEST_F(DrivemateSession, VendorImportsComeFromSystem32NotPathOrCurrentDirectory)
{
    const fs::path dependency = ExeDirectory() / L"standin" / L"grddep" / L"grddep.dll";
    ASSERT_TRUE(fs::exists(dependency));
    {
        PackageSession session;
        ASSERT_EQ(session.Status(), ERROR_SUCCESS);
        Workspace workspace;
        workspace.Script("installed=0");
        const fs::path elsewhere = workspace.Dir() / L"elsewhere";
        fs::create_directories(elsewhere);
        fs::copy_file(dependency, elsewhere / L"grddep.dll");
        wchar_t path[32767];
        const DWORD length = GetEnvironmentVariableW(L"PATH", path, 32767);
        const std::wstring oldPath(path, length < 32767 ? length : 0);
        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        SetEnvironmentVariableW(L"PATH", (elsewhere.wstring() + L";" + oldPath).c_str());
        SetCurrentDirectoryW(elsewhere.c_str());

        const int result = CallExport(L"drivemate-dep.dll", "i", session);
        SetEnvironmentVariableW(L"PATH", oldPath.c_str());
        SetCurrentDirectoryW(current);
        EXPECT_EQ(result, -2);
        EXPECT_EQ(Utf8(TakeInfoLines()), Formatted({L"Ошибка загрузки библиотеки grddrv.dll"}));
        EXPECT_EQ(workspace.Calls(), std::vector<std::string> {}) << "grddrv.dll was loaded";
        // The unpacked files are not checked here: Wine keeps the image of a library whose imports
        // cannot be found mapped until the process ends, so that its file cannot be deleted.
    }
    {
        wchar_t system[MAX_PATH];
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        const fs::path inSystem = fs::path(std::wstring(system, length)) / L"grddep.dll";
        ASSERT_TRUE(CopyFileW(dependency.c_str(), inSystem.c_str(), TRUE));
        PackageSession session;
        ASSERT_EQ(session.Status(), ERROR_SUCCESS);
        Workspace workspace;
        workspace.Script("installed=0");
        EXPECT_EQ(CallExport(L"drivemate-dep.dll", "i", session), 0);
        const std::vector<std::string> calls = workspace.Calls();
        EXPECT_TRUE(calls.size() >= 3 && calls[0] == "load" && calls[2] == kInstallCall)
            << ::testing::PrintToString(calls);
        DeleteFileW(inSystem.c_str());
    }
}

// A temporary directory whose name the ANSI code page cannot write: the vendor gets the
// directory's short form, through which it finds the package, and never a path with "?".
TEST_F(DrivemateSession, TemporaryPathTheCodePageCannotName)
{
    for (const char* exportName : {"i", "u"}) {
        SCOPED_TRACE(exportName);
        PackageSession session;
        ASSERT_EQ(session.Status(), ERROR_SUCCESS);
        Workspace workspace(0, L"temp \u4e2d\u6587 \u0421\u043a\u043b\u0430\u0434");
        workspace.Script(std::string(exportName) == "i" ? "installed=0" : "installed=1");

        EXPECT_EQ(CallExport(L"drivemate-test.dll", exportName, session), 0);
        const std::vector<std::string> calls = workspace.Calls();
        ASSERT_GE(calls.size(), 3u);
        const std::string& call = calls[2];
        const std::string expected = std::string(exportName) == "i" ? "GrdDrvInstall dir=" : "GrdDrvUnInstall dir=";
        EXPECT_EQ(call.rfind(expected, 0), 0u) << call;
        EXPECT_EQ(call.find('?'), std::string::npos) << call;
        EXPECT_NE(call.find("package={package}"), std::string::npos) << "the package is found by that path: " << call;
        EXPECT_EQ(workspace.TempFiles(), std::vector<std::string> {});
    }
}

namespace {

const wchar_t* const kProductCode = L"{5D2E8C1A-4B7F-4E0A-9C3D-7A1B2C3D4E5F}";
const std::wstring kPackage = (ExeDirectory() / L"drivemate-test.msi").wstring();

bool ProductInstalled()
{
    return MsiQueryProductStateW(kProductCode) == INSTALLSTATE_DEFAULT;
}

// True when `expected` appears in `lines` in this order (other lines may come between).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    auto at = lines.begin();
    for (const auto& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end())
            return false;
        ++at;
    }
    return true;
}

// Drivemate's files left in a temporary directory. The installer keeps its own working
// files there too (the custom action DLL, database copies), so only ours are looked for.
std::vector<std::string> CarriedFilesLeft(const Workspace& workspace)
{
    std::vector<std::string> left;
    for (const auto& name : workspace.TempFiles()) {
        if (name == "grddrv.dll" || name == "GrdDriversRU.msi" || name == "GrdDriversEN.msi")
            left.push_back(name);
    }
    return left;
}

// Runs msiexec.exe with `arguments` and returns its exit code, all 32 bits of it.
DWORD RunMsiexec(const std::wstring& arguments)
{
    std::wstring command = L"msiexec.exe " + arguments;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return GetLastError() | 0x80000000u;
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The log's lines while the deferred action `action` runs (the last time it starts).
std::string WhileActionRuns(const std::string& log, const std::string& action)
{
    const auto start = log.rfind(": " + action + ".\n");
    if (start == std::string::npos)
        return {};
    const auto end = log.find("Action ended", start);
    return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string ReadFileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// The whole installation: `i` runs while the product is installed, `u` while it is removed,
// both in the installer's custom action process.
TEST_F(DrivemateSession, InstalledAndRemovedByTheInstaller)
{
    Workspace workspace;
    workspace.Script("installed=0\nreadable-ports=4");
    ASSERT_FALSE(ProductInstalled());
    TakeInfoLines();

    ASSERT_EQ(MsiInstallProductW(kPackage.c_str(), L""), ERROR_SUCCESS);
    EXPECT_TRUE(ProductInstalled());
    const auto installLines = Utf8(TakeInfoLines());
    EXPECT_TRUE(InOrder(installLines, Formatted({kInstalling, kWithGrddrv, kConfiguring, kNoRestart})))
        << ::testing::PrintToString(installLines);
    const auto installCalls
        = Join({{"load", "GrdDrvIsInstalled", kInstallCall}, PortCalls({4}), {"unload file=present"}});
    EXPECT_EQ(workspace.Calls(), installCalls);
    EXPECT_EQ(CarriedFilesLeft(workspace), std::vector<std::string> {});

    ASSERT_EQ(MsiInstallProductW(kPackage.c_str(), L"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_FALSE(ProductInstalled());
    EXPECT_EQ(
        workspace.Calls(), Join({installCalls, {"load", "GrdDrvIsInstalled", kUninstallCall, "unload file=present"}}));
    EXPECT_EQ(CarriedFilesLeft(workspace), std::vector<std::string> {});
}

// What the installer makes of each result. With the result checked, 0 lets it go on, and
// -1 and -2 end it with ERROR_INSTALL_FAILURE and roll the product back; with the result
// ignored, the installation always goes on, and a restart the driver needs is asked for at its
// end (ERROR_SUCCESS_REBOOT_REQUIRED).
TEST_F(DrivemateSession, InstallerOutcomeOfEachResult)
{
    const std::wstring ignoring = (ExeDirectory() / L"drivemate-test-ignore.msi").wstring();
    struct Case {
        const char* name;
        const std::wstring& package;
        const char* script;
        UINT outcome;
    };
    const Case cases[] = {
        {"installation failing with 5: the installation goes on", kPackage, "installed=0\ninstall-result=5",
            ERROR_SUCCESS},
        {"restart needed", kPackage, "installed=0\ninstall-reboot=1", ERROR_INSTALL_FAILURE},
        {"GrdDrvIsInstalled failing", kPackage, "is-installed-result=1", ERROR_INSTALL_FAILURE},
        {"restart needed, result ignored", ignoring, "installed=0\ninstall-reboot=1", ERROR_SUCCESS_REBOOT_REQUIRED},
        {"GrdDrvIsInstalled failing, result ignored", ignoring, "is-installed-result=1", ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace workspace;
        workspace.Script(c.script);
        EXPECT_EQ(MsiInstallProductW(c.package.c_str(), L""), c.outcome);
        EXPECT_EQ(ProductInstalled(), c.outcome != ERROR_INSTALL_FAILURE);
        const auto calls = workspace.Calls();
        EXPECT_TRUE(!calls.empty() && calls.back() == "unload file=present") << ::testing::PrintToString(calls);
        EXPECT_EQ(CarriedFilesLeft(workspace), std::vector<std::string> {});
        if (ProductInstalled()) {
            workspace.Script("installed=0");
            EXPECT_EQ(MsiInstallProductW(c.package.c_str(), L"REMOVE=ALL"), ERROR_SUCCESS);
            EXPECT_FALSE(ProductInstalled());
        }
    }
}

// msiexec.exe itself, as an administrator runs it; the failing installation's message
// reaches the installer's properties.
TEST_F(DrivemateSession, MsiexecInstallsAndRemoves)
{
    Workspace workspace;
    workspace.Script("installed=0\ninstall-result=5");
    const fs::path log = workspace.Dir() / L"install.log";

    EXPECT_EQ(RunMsiexec(L"/i \"" + kPackage + L"\" /qn /l*v \"" + log.wstring() + L"\""), 0u);
    EXPECT_TRUE(ProductInstalled());
    EXPECT_EQ(workspace.Calls(),
        (std::vector<std::string> {"load", "GrdDrvIsInstalled", kInstallCall, "unload file=present"}));
    // The log loses the Cyrillic under a non-Russian code page; the product name shows that
    // the installer resolved "[ProductName]" in the message.
    const std::string text = ReadFileText(log);
    const auto property = text.find("Property(S): GuardantInstallErrorMessage = ");
    ASSERT_NE(property, std::string::npos) << text;
    const std::string value = text.substr(property, text.find("\n1: ", property) - property);
    EXPECT_NE(value.find("Setup.exe"), std::string::npos) << value;
    EXPECT_NE(value.find("Korvan Drivemate Test."), std::string::npos) << value;
    // The deferred action's warning, with the product's name it got as its data: a line of its
    // own (not an INFO line "1: ...") while the action runs.
    const std::string action = WhileActionRuns(text, "InstallGuardantDriver");
    bool warned = false;
    std::istringstream lines(action);
    for (std::string line; std::getline(lines, line);)
        warned = warned
            || (line.rfind("1: ", 0) != 0 && line.find("Setup.exe") != std::string::npos
                && line.find("Korvan Drivemate Test.") != std::string::npos);
    EXPECT_TRUE(warned) << action;

    workspace.Script("installed=1");
    EXPECT_EQ(RunMsiexec(L"/x \"" + kPackage + L"\" /qn"), 0u);
    EXPECT_FALSE(ProductInstalled());
    const auto calls = workspace.Calls();
    EXPECT_TRUE(InOrder(calls, {"load", "GrdDrvIsInstalled", kUninstallCall, "unload file=present"}))
        << ::testing::PrintToString(calls);
    EXPECT_EQ(CarriedFilesLeft(workspace), std::vector<std::string> {});
}
