#pragma once

#include <string>

// Unpacking the files Drivemate carries as resources (type 100: 154 grddrv.dll, 155
// GrdDriversRU.msi) into a directory, and removing them again.

/// Writes grddrv.dll and GrdDriversRU.msi into `directory` (ending in a backslash). Stops
/// at the first failure; a file already written stays until RemoveExtractedFiles.
bool ExtractPackage(const std::wstring& directory);

/// Deletes the carried files (and the English package's name) from `directory`,
/// ignoring failures.
void RemoveExtractedFiles(const std::wstring& directory);
