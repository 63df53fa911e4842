#include "tests/support/HostProgram.h"

#include "common/CommandLineArgument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <windows.h>

namespace {

// Runs the program until the file named first is gone (or 300 s have passed, the longest a
// test may run). The file lies in the Wine prefix of the test, which goes when the test ends.
const char kScript[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin; keep=$1; shift; "
                       "\"$@\" & program=$!; i=0; "
                       "while [ -e \"$keep\" ] && [ $i -lt 3000 ] && kill -0 $program 2>/dev/null; do "
                       "sleep 0.1; i=$((i + 1)); done; "
                       "kill $program 2>/dev/null; wait $program";

// Wine's own conversions between host paths and Windows paths (kernel32 exports only Wine has).
using ToUnix = char*(CDECL*)(LPCWSTR);
using ToWindows = LPWSTR(CDECL*)(LPCSTR);

QString UnixPath(const QString& windowsPath)
{
    const auto convert = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!convert)
        return QString();
    char* path = convert(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(windowsPath).utf16()));
    if (!path)
        return QString();
    const QString result = QString::fromUtf8(path);
    ::HeapFree(::GetProcessHeap(), 0, path);
    return result;
}

QString WindowsPath(const char* unixPath)
{
    const auto convert = reinterpret_cast<ToWindows>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name")));
    if (!convert)
        return QString();
    wchar_t* path = convert(unixPath);
    if (!path)
        return QString();
    const QString result = QString::fromWCharArray(path);
    ::HeapFree(::GetProcessHeap(), 0, path);
    return result;
}

} // namespace

struct HostProgram::Running {
    QTemporaryDir directory;
    QString keepFile;
};

HostProgram::HostProgram() = default;

HostProgram::~HostProgram()
{
    Stop();
}

bool HostProgram::Start(const QString& name, const QStringList& arguments)
{
    Stop();
    auto running = std::make_unique<Running>();
    running->keepFile = running->directory.filePath(QStringLiteral("running"));
    QFile keep(running->keepFile);
    if (!running->directory.isValid() || !keep.open(QIODevice::WriteOnly))
        return false;
    keep.close();
    const QString shell = WindowsPath("/bin/sh");
    const QString unixKeepFile = UnixPath(running->keepFile);
    if (shell.isEmpty() || unixKeepFile.isEmpty())
        return false; // not under Wine: no host programs

    QStringList words
        = {shell, QStringLiteral("-c"), QString::fromLatin1(kScript), QStringLiteral("sh"), unixKeepFile, name};
    words += arguments;
    QStringList quoted;
    for (const QString& word : qAsConst(words))
        quoted << QuotedArgument(word);
    std::wstring commandLine = quoted.join(QLatin1Char(' ')).toStdWString();
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
            &startup, &started))
        return false;
    // Wine starts a host program without a Windows process: hProcess comes back null, and the
    // rest of the record is left as it was on Wine's stack, so hThread may be the number of any
    // handle of this process (closing it once closed Qt's regular-expression allocator lock, and
    // the test hung at exit). The pair is ours only together with a process.
    if (started.hProcess) {
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
    }
    m_running = std::move(running);
    return true;
}

void HostProgram::Stop()
{
    if (!m_running)
        return;
    QFile::remove(m_running->keepFile);
    m_running.reset();
}
