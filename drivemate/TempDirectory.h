#pragma once

#include <cstddef>
#include <string>

// The user's temporary directory, inside which each call unpacks its files into a directory of
// its own (WorkDirectory).

/// Paths of this many characters or more are refused.
constexpr std::size_t kTempPathLimit = 245;

struct TempDirectory {
    std::wstring path; // ends in a backslash, fewer than kTempPathLimit characters
};

/// Finds the temporary directory. False when it cannot be read or is kTempPathLimit
/// characters or longer.
bool FindTempDirectory(TempDirectory& directory);
