#include "drivemate/WorkDirectory.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kNameAttempts = 16;
// The longest name of a file unpacked into the directory ("GrdDriversRU.msi").
constexpr std::size_t kLongestFileName = 16;

// An unpredictable directory name of 8 hexadecimal digits.
bool RandomName(std::wstring& name)
{
    unsigned char bytes[4];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return false;
    wchar_t text[9];
    std::swprintf(text, 9, L"%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    name = text;
    return true;
}

// The account this thread acts as (its own token when it impersonates, else the process's),
// as an SDDL SID string.
bool CurrentUserSid(std::wstring& sid)
{
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)
        && !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(size != 0 ? new unsigned char[size] : nullptr);
    bool found = false;
    if (buffer && GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
            sid = text;
            LocalFree(text);
            found = true;
        }
    }
    CloseHandle(token);
    return found;
}

// A protected access list giving full control to the installing account and to the system
// only, inherited by the files made inside.
PSECURITY_DESCRIPTOR OwnOnlyDescriptor()
{
    std::wstring sid;
    if (!CurrentUserSid(sid))
        return nullptr;
    // A deferred action runs as the system itself: the system is then the only one.
    std::wstring sddl = L"D:P(A;OICI;FA;;;SY)";
    if (sid != L"S-1-5-18")
        sddl += L"(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

// The long-path form of an absolute path ("C:\..." or "\\server\share\...").
std::wstring LongForm(const std::wstring& path)
{
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    if (path.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// `wide` in the ANSI code page, when it fits and converts back to exactly the same text: a
// character the code page lacks (written "?") or writes as a look-alike does not. (The
// conversion's own "default used" report is not available when the code page is UTF-8.)
bool ExactAnsi(const std::wstring& wide, std::string& ansi)
{
    char buffer[256];
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    if (length <= 0)
        return false;
    wchar_t back[256];
    const int backLength = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, buffer, length, back, 256);
    if (backLength <= 0 || wide != back)
        return false;
    ansi = buffer;
    return true;
}

// The short form of an existing directory (ending in a backslash), or empty.
std::wstring ShortForm(const std::wstring& path)
{
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW(LongForm(path).c_str(), shortPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::wstring result(shortPath, length);
    if (result.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        result = L"\\\\" + result.substr(8);
    else if (result.compare(0, 4, L"\\\\?\\") == 0)
        result.erase(0, 4);
    return result;
}

} // namespace

WorkDirectory::~WorkDirectory()
{
    Remove();
}

bool WorkDirectory::Create(const std::wstring& tempPath)
{
    Remove();
    const PSECURITY_DESCRIPTOR descriptor = OwnOnlyDescriptor();
    if (descriptor == nullptr)
        return false;
    SECURITY_ATTRIBUTES attributes {sizeof attributes, descriptor, FALSE};
    for (int attempt = 0; attempt < kNameAttempts && m_path.empty(); ++attempt) {
        std::wstring name;
        if (!RandomName(name))
            break;
        const std::wstring path = tempPath + name + L"\\";
        // Fails on any existing entry of that name: a directory someone made in advance is
        // never used.
        if (CreateDirectoryW(LongForm(path).c_str(), &attributes))
            m_path = path;
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    LocalFree(descriptor);
    if (!m_path.empty())
        m_shortPath = ShortForm(m_path);
    return !m_path.empty();
}

void WorkDirectory::Remove()
{
    if (m_path.empty())
        return;
    RemoveDirectoryW(LongForm(m_path).c_str());
    m_path.clear();
    m_shortPath.clear();
}

bool WorkDirectory::FitsFileNames(const std::wstring& directory)
{
    return !directory.empty() && directory.size() + kLongestFileName < MAX_PATH;
}

std::wstring WorkDirectory::FilePath(const std::wstring& name) const
{
    if (FitsFileNames(m_path))
        return m_path + name;
    // The library loader and older systems take no long-path form: the short one where it exists.
    if (FitsFileNames(m_shortPath))
        return m_shortPath + name;
    return LongForm(m_path + name);
}

bool WorkDirectory::AnsiPath(std::string& ansi) const
{
    // The vendor's library appends the file names and uses the ANSI file functions, which stop
    // at 260 characters.
    if (FitsFileNames(m_path) && ExactAnsi(m_path, ansi))
        return true;
    return FitsFileNames(m_shortPath) && m_shortPath != m_path && ExactAnsi(m_shortPath, ansi);
}
