// Files held open as another program would hold them.
#pragma once

#include <string>

#include "platform/win32/scoped_handle.h"

namespace update_patch::test {

// Keeps `path` open with that access and share mode.
ScopedFile HoldOpen(const std::string& path, DWORD access, DWORD share);

// One way another program may hold a file open, for HoldOpen.
struct HolderCase {
  const char* what;
  DWORD access;
  DWORD share;
};

}  // namespace update_patch::test
