#pragma once

#include <string>

#include "platform/ui.h"
#include "platform/win32/win32_calls.h"

namespace update_patch {

// The folder browser's callback. Its data value is the folder to select first. It never lets
// an exception into the shell.
int CALLBACK BrowseCallbackProc(HWND browser, UINT message, LPARAM lparam, LPARAM data);

// Opens the classic folder browser once, with no owner, rooted at the desktop, "C:" selected
// first; OK is enabled only while the selected folder holds `game_executable`. The browser and
// its callback make every call through `calls`.
FolderChoice RunFolderBrowser(const std::string& prompt, const std::string& game_executable,
                              const Win32Calls& calls);

// What the callback tests for, and the calls it makes; set only while the browser is open, as
// the callback has no other way in.
void SetBrowsedGameExecutable(const std::string* game_executable,
                              const Win32Calls& calls = kDefaultWin32Calls);

}  // namespace update_patch
