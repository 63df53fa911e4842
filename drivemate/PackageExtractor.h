#pragma once

#include <string>
#include <vector>

class WorkDirectory;

// Unpacking the files Drivemate carries as resources (type 100: 154 grddrv.dll, 155
// GrdDriversRU.msi) into the call's own directory, and removing them again.

/// The files one call unpacked. Each is held open for reading only from the moment it is
/// written until RemoveExtractedFiles, so that no one can change, replace or delete it while
/// the vendor's library uses it.
struct ExtractedFiles {
    std::vector<std::wstring> paths; // created by this call, in its own file-call form
    std::vector<void*> held; // read handles, one per complete file
};

/// Writes grddrv.dll and GrdDriversRU.msi into `directory`. Stops at the first failure; a
/// file already written stays (and is listed in `files`) until RemoveExtractedFiles.
bool ExtractPackage(const WorkDirectory& directory, ExtractedFiles& files);

/// Closes the held files and deletes every file the call created, ignoring failures. Files
/// it did not create are never touched.
void RemoveExtractedFiles(ExtractedFiles& files);
