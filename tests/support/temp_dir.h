// Real files for the native and the Windows tests alike, through each platform's own calls.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace update_patch::test {

// A fresh folder below the system's temporary folder, removed with everything in it
// afterwards.
class TempDir {
 public:
#ifdef _WIN32
  static constexpr char kSeparator = '\\';
#else
  static constexpr char kSeparator = '/';
#endif

  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return path_ + kSeparator + name; }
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
// True when a file, folder or link of that path exists.
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
// What a folder holds: each name with the file's bytes, or "(folder)" for a folder in it.
std::map<std::string, std::string> FolderContents(const std::string& folder);

}  // namespace update_patch::test
