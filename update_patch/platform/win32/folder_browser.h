#pragma once

#include <string>

#include "platform/ui.h"
#include "platform/win32/win32.h"

namespace update_patch {

// The folder browser's callback. Its data value is the folder to select first. It never lets
// an exception into the shell.
int CALLBACK BrowseCallbackProc(HWND browser, UINT message, LPARAM lparam, LPARAM data);

// Opens the classic folder browser once, with no owner, rooted at the desktop, "C:" selected
// first; OK is enabled only while the selected folder holds `game_executable`.
FolderChoice RunFolderBrowser(const std::string& prompt, const std::string& game_executable);

// What the callback tests for; set only while the browser is open, as the callback has no
// other way in.
void SetBrowsedGameExecutable(const std::string* game_executable);

}  // namespace update_patch
