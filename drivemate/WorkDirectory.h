#pragma once

#include <string>

// A directory of one export call's own inside the temporary directory, for the files it
// unpacks: its name cannot be predicted by another process, it is created anew (never an
// existing one), only the installing account and the system may use it, and it is removed
// when the call ends.
class WorkDirectory final {
public:
    WorkDirectory() = default;
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;

    /// Creates the directory in `tempPath` (ending in a backslash). False when no directory
    /// could be created.
    bool Create(const std::wstring& tempPath);
    /// Removes the directory if it is empty (the files in it are their owner's to delete).
    void Remove();

    /// The directory, ending in a backslash.
    const std::wstring& Path() const { return m_path; }
    /// The path of `name` inside the directory for this process's own file calls: the plain
    /// one when every unpacked file's path stays under the 260-character limit, else the short
    /// form of the directory when that does, else the long-path form.
    std::wstring FilePath(const std::wstring& name) const;

    /// The directory in the ANSI code page for the vendor's library (at most 255 bytes): the
    /// path itself when the code page represents it exactly and the unpacked files' paths stay
    /// under the 260-character limit, else its short form on the same terms. False when
    /// neither qualifies: the vendor would be given another directory, or paths it cannot use.
    bool AnsiPath(std::string& ansi) const;

private:
    /// Whether the paths of the unpacked files in `directory` stay under 260 characters.
    static bool FitsFileNames(const std::wstring& directory);

    std::wstring m_path;
    std::wstring m_shortPath; // the short form, or empty when there is none
};
