#pragma once

#include "platform/win32/win32_calls.h"

namespace update_patch {

// Makes libraries that are loaded on demand come from the system folder only. To be called
// first thing, before anything can load one.
void RestrictDllSearchToSystemFolder(const Win32Calls& calls = kDefaultWin32Calls);

}  // namespace update_patch
