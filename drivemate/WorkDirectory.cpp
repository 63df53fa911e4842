#include "WorkDirectory.h"

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kNameAttempts = 16;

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

// The account this process runs as, as an SDDL SID string.
bool CurrentUserSid(std::wstring& sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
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
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)";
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

// `wide` in the ANSI code page, when every character converts exactly and it fits.
bool ExactAnsi(const std::wstring& wide, std::string& ansi)
{
    char buffer[256];
    BOOL defaultUsed = FALSE;
    const int length = WideCharToMultiByte(
        CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, buffer, sizeof buffer, nullptr, &defaultUsed);
    if (length == 0 || defaultUsed)
        return false;
    ansi = buffer;
    return true;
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
    return !m_path.empty();
}

void WorkDirectory::Remove()
{
    if (m_path.empty())
        return;
    RemoveDirectoryW(LongForm(m_path).c_str());
    m_path.clear();
}

std::wstring WorkDirectory::FilePath(const std::wstring& name) const
{
    const std::wstring path = m_path + name;
    return path.size() < MAX_PATH ? path : LongForm(path);
}

bool WorkDirectory::AnsiPath(std::string& ansi) const
{
    if (ExactAnsi(m_path, ansi))
        return true;
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW(LongForm(m_path).c_str(), shortPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    std::wstring path(shortPath, length);
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.compare(0, 4, L"\\\\?\\") == 0)
        path.erase(0, 4);
    return path != m_path && ExactAnsi(path, ansi);
}
