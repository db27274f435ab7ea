// Real files for the Windows layer tests.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/scoped_handle.h"

namespace update_patch::testing {

// A fresh folder below the Windows temporary folder, removed with everything in it afterwards.
class WinTempDir {
 public:
  WinTempDir();
  ~WinTempDir();
  WinTempDir(const WinTempDir&) = delete;
  WinTempDir& operator=(const WinTempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
  // Creates a sub-folder and gives its path.
  std::string MakeFolder(const std::string& name) const;

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
// The whole file; empty, with a test failure, when it cannot be read.
std::string ReadBytes(const std::string& path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& folder);
// True when a file or folder of that path exists.
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);

// Keeps `path` open with that access and share mode, as another program would.
ScopedFile HoldOpen(const std::string& path, DWORD access, DWORD share);

// One way another program may hold a file open, for HoldOpen.
struct HolderCase {
  const char* what;
  DWORD access;
  DWORD share;
};

}  // namespace update_patch::testing
