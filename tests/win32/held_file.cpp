/*
 * Opens an existing file with the given access and sharing; a failed open fails the test and still
 * returns the invalid handle.
 */
#include "held_file.h"

#include <gtest/gtest.h>

namespace update_patch::test {

ScopedFile HoldOpen(const std::string& path, DWORD access, DWORD share) {
  ScopedFile file(::CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) {
    ADD_FAILURE() << "cannot hold " << path << " open, error " << ::GetLastError();
  }
  return file;
}

}  // namespace update_patch::test
