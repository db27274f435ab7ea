#include "platform/win32/dll_search.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace update_patch {

namespace {

bool IsWindowsVista(const Win32Calls& calls) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // The manifest names every version the program knows, so the answer is not a compatibility
  // shim's.
  const BOOL known = calls.GetVersionExA(&version);
  return known && version.dwMajorVersion == 6 && version.dwMinorVersion == 0;
}

}  // namespace

void RestrictDllSearchToSystemFolder(const Win32Calls& calls) {
  // An elevated program started from a download folder would otherwise load a DLL planted
  // beside it with administrator rights. On Vista this is known to break creating the COM
  // objects that the folder browser needs, so Vista keeps the old search order.
  if (IsWindowsVista(calls)) return;
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  // Looked up at run time: systems without the update that brought it lack it.
  const FARPROC found =
      calls.GetProcAddress(calls.GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
  if (found == nullptr) return;
  const auto set_default_dll_directories =
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(found));
  set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace update_patch
