#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifdef _WIN32
#include "platform/win32/scoped_handle.h"
#else
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#endif

namespace update_patch::test {

#ifdef _WIN32

namespace {

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  ScopedFind find(::FindFirstFileA((folder + "\\*").c_str(), &found));
  if (find.IsValid()) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::DeleteFileA(path.c_str());
      }
    } while (::FindNextFileA(find.Get(), &found));
  }
  find.Reset();
  ::RemoveDirectoryA(folder.c_str());
}

}  // namespace

TempDir::TempDir() {
  char base[MAX_PATH] = {};
  const DWORD length = ::GetTempPathA(MAX_PATH, base);
  if (length == 0 || length >= MAX_PATH) {
    ADD_FAILURE() << "no temporary folder";
    return;
  }
  static unsigned counter = 0;
  for (;;) {
    path_ = std::string(base) + "update_patch_test." + std::to_string(::GetCurrentProcessId()) +
            "." + std::to_string(++counter);
    if (::CreateDirectoryA(path_.c_str(), nullptr)) return;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "cannot create " << path_ << ", error " << ::GetLastError();
      return;
    }
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string TempDir::MakeFolder(const std::string& name) const {
  const std::string folder = *this / name;
  if (!::CreateDirectoryA(folder.c_str(), nullptr)) {
    ADD_FAILURE() << "cannot create " << folder << ", error " << ::GetLastError();
  }
  return folder;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  ScopedFile file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) {
    ADD_FAILURE() << "cannot create " << path << ", error " << ::GetLastError();
    return;
  }
  DWORD written = 0;
  if (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    ADD_FAILURE() << "cannot write " << path << ", error " << ::GetLastError();
  }
}

std::string ReadBytes(const std::string& path) {
  // Shares everything, so it never disturbs a file the test holds open itself.
  ScopedFile file(::CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) {
    ADD_FAILURE() << "cannot open " << path << ", error " << ::GetLastError();
    return std::string();
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) {
      ADD_FAILURE() << "cannot read " << path << ", error " << ::GetLastError();
      return std::string();
    }
    if (read == 0) return bytes;
    bytes.append(buffer, read);
  }
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  ScopedFind find(::FindFirstFileA((folder + "\\*").c_str(), &found));
  if (!find.IsValid()) {
    ADD_FAILURE() << "cannot list " << folder << ", error " << ::GetLastError();
    return names;
  }
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(find.Get(), &found));
  std::sort(names.begin(), names.end());
  return names;
}

bool PathExists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

#else

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/update_patch_test.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::MakeFolder(const std::string& name) const {
  const std::string folder = *this / name;
  std::filesystem::create_directories(folder);
  return folder;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    ADD_FAILURE() << "cannot read " << path;
    return std::string();
  }
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool PathExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool IsFolder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

#endif

std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : ListFolder(folder)) {
    const std::string path = folder + TempDir::kSeparator + name;
    contents[name] = IsFolder(path) ? "(folder)" : ReadBytes(path);
  }
  return contents;
}

}  // namespace update_patch::test
