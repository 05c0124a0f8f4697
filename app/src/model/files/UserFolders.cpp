/*
 * Works out each per-user folder once, under one mutex: Lookup asks the installed platform
 * function, falls back to the XDG default when there is none or it answers empty, creates the base
 * folder and its "Kelvory" child, and keeps the result. SetPlatformFolders must run before the
 * first lookup, since a kept folder is not worked out again until ResetUserFoldersForTest clears
 * it.
 */
#include "model/files/UserFolders.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

std::mutex folderMutex;
PlatformFolders platform;
std::string localAppDataFolder;
std::string documentsFolder;

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : ".";
}

std::string DefaultLocalAppData() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls back to
  // $HOME/.local/share.
  if (xdg && *xdg == '/') return xdg;
  return Home() + "/.local/share";
}

std::string DefaultDocuments() {
  return Home() + "/Documents";
}

const std::string& Lookup(std::string& kept, const std::function<std::string()>& ask,
                          std::string (*fallback)()) {
  std::lock_guard lock(folderMutex);
  // An empty kept string means not yet worked out, so the first caller builds it and later callers
  // get the same string.
  if (kept.empty()) {
    std::string base = ask ? ask() : std::string();
    if (base.empty()) base = fallback();
    // Creation failures are left for the file operations to meet, as the folder may still be usable.
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    kept = base + "/Kelvory";
    std::filesystem::create_directories(kept, ignored);
  }
  return kept;
}

}  // namespace

void SetPlatformFolders(PlatformFolders folders) {
  std::lock_guard lock(folderMutex);
  platform = std::move(folders);
}

const std::string& GetLocalAppDataFolder() {
  return Lookup(localAppDataFolder, platform.localAppData, &DefaultLocalAppData);
}

const std::string& GetDocumentsFolder() {
  return Lookup(documentsFolder, platform.documents, &DefaultDocuments);
}

void ResetUserFoldersForTest() {
  std::lock_guard lock(folderMutex);
  localAppDataFolder.clear();
  documentsFolder.clear();
}
