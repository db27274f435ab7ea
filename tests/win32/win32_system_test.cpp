#include "platform/win32/win32_system.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

TEST(Win32SystemTest, SourceFolderHoldsTheRunningProgram) {
  char self[MAX_PATH * 2] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof self);
  const std::string program(self, length);

  Win32System system;
  const std::optional<std::string> folder = system.SourceFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, program.substr(0, program.rfind('\\')));
  EXPECT_NE(folder->back(), '\\');
  EXPECT_TRUE(test::IsFolder(*folder));
  EXPECT_TRUE(test::PathExists(*folder + "\\win_layer_tests.exe"));
}

TEST(Win32SystemTest, ApplicationDataFoldersExist) {
  Win32System system;
  for (const AppDataScope scope : {AppDataScope::PerUser, AppDataScope::AllUsers}) {
    SCOPED_TRACE(scope == AppDataScope::PerUser ? "per user" : "all users");
    const std::optional<std::string> folder = system.AppDataFolder(scope);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(test::IsFolder(*folder)) << *folder;
  }
  EXPECT_NE(system.AppDataFolder(AppDataScope::PerUser),
            system.AppDataFolder(AppDataScope::AllUsers));
}

}  // namespace
}  // namespace update_patch
