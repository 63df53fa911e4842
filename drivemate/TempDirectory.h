#pragma once

#include <cstddef>
#include <string>

// The user's temporary directory, where the carried files are unpacked.

/// Paths of this many characters or more are refused (room for the file names under
/// the 260-character limit of the Windows file functions).
constexpr std::size_t kTempPathLimit = 245;

struct TempDirectory {
    std::wstring path; // ends in a backslash, fewer than kTempPathLimit characters
    std::string ansiPath; // the same in the ANSI code page, for the vendor's library
};

/// Finds the temporary directory. False when it cannot be read, is kTempPathLimit
/// characters or longer, or does not fit 256 bytes in the ANSI code page.
bool FindTempDirectory(TempDirectory& directory);
