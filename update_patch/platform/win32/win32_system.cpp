/*
 * Finds the application data and program folders and pauses the thread, giving nullopt when a
 * folder cannot be had.
 */
#include "platform/win32/win32_system.h"

#include "base/paths.h"

namespace update_patch {

std::optional<std::string> Win32System::AppDataFolder(AppDataScope scope) {
  char folder[2048] = {};
  const int csidl = scope == AppDataScope::PerUser ? CSIDL_APPDATA : CSIDL_COMMON_APPDATA;
  // FALSE means the folder is not created.
  if (!calls_.SHGetSpecialFolderPathA(nullptr, folder, csidl, FALSE)) return std::nullopt;
  return std::string(folder);
}

std::optional<std::string> Win32System::SourceFolder() {
  char path[kModulePathSize] = {};
  // A null module means the running executable.
  const DWORD length = calls_.GetModuleFileNameA(nullptr, path, kModulePathSize);
  // A path that filled the buffer was cut, and its folder would be wrong.
  if (length == 0 || length >= kModulePathSize) return std::nullopt;
  // Cuts the file name off in place, leaving the folder.
  calls_.PathRemoveFileSpecA(path);
  return std::string(path);
}

void Win32System::Wait(int milliseconds) { calls_.Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace update_patch
