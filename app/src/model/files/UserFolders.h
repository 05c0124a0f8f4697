#pragma once
// The program's per-user folders: "Kelvory" below the user's application-data folder (colour scheme
// and presets) and below the documents folder (recordings, saved bitmaps). Each is worked out on
// first use, created when missing, and then kept for the life of the process.

#include <functional>
#include <string>

// The platform folders the two "Kelvory" folders live in. The program installs the desktop's
// answer (QStandardPaths) before the first lookup; without it the XDG rules apply
// ($XDG_DATA_HOME or ~/.local/share, and ~/Documents).
struct PlatformFolders {
  std::function<std::string()> localAppData;
  std::function<std::string()> documents;
};
void SetPlatformFolders(PlatformFolders folders);

const std::string& GetLocalAppDataFolder();
const std::string& GetDocumentsFolder();

// Forgets the kept folders, so that tests can point the lookups elsewhere.
void ResetUserFoldersForTest();
