/*
 * Gives tests a private folder and direct Win32 helpers to write, read, list and hold open files
 * in it. WinTempDir creates the folder and, on destruction, empties and removes it through
 * RemoveTree. A helper that cannot create, open, read or list something records a non-fatal gtest
 * failure and still returns, so the test runs on with an empty or invalid result.
 */
#include "win_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace update_patch::testing {

namespace {

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA found;
  ScopedFind find(::FindFirstFileA((folder + "\\*").c_str(), &found));
  if (find.IsValid()) {
    do {
      const std::string name = found.cFileName;
      // Recursing into "." would never end and ".." would climb out of the folder. In a do-while,
      // continue still evaluates the condition, so the search moves on.
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::DeleteFileA(path.c_str());
      }
    } while (::FindNextFileA(find.Get(), &found));
  }
  // An open search handle keeps the folder in use, so it must be closed before the folder can be
  // removed.
  find.Reset();
  ::RemoveDirectoryA(folder.c_str());
}

}  // namespace

WinTempDir::WinTempDir() {
  char base[MAX_PATH] = {};
  const DWORD length = ::GetTempPathA(MAX_PATH, base);
  // A result of MAX_PATH or more is the size needed, with the buffer not filled. path_ then stays
  // empty and the destructor removes nothing.
  if (length == 0 || length >= MAX_PATH) {
    ADD_FAILURE() << "no temporary folder";
    return;
  }
  static unsigned counter = 0;
  // The process id separates test programs running at once, the counter the folders within one. If
  // "update_patch_test.1234.1" is left from an earlier process with that id, the next turn tries
  // "update_patch_test.1234.2".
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

WinTempDir::~WinTempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string WinTempDir::MakeFolder(const std::string& name) const {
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
  if (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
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
    // A successful read of zero bytes marks the end: 70000 bytes arrive as 65536, 4464, then 0.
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
  // The search returns names in an order that depends on the file system; sorting lets tests
  // compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

bool PathExists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so a missing path must
  // be ruled out first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

ScopedFile HoldOpen(const std::string& path, DWORD access, DWORD share) {
  ScopedFile file(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) {
    ADD_FAILURE() << "cannot hold " << path << " open, error " << ::GetLastError();
  }
  return file;
}

}  // namespace update_patch::testing
