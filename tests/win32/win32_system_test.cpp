/*
 * Checks how Win32System finds the running program's folder and the application data folders. The
 * first two tests ask the real system, so what they expect depends on the machine and the test
 * program. The other two put a FakeCall into a local Win32Calls table and build the Win32System
 * from that table, which lets each case choose the path length or the failure. There the lambda
 * both plays the part of Windows and checks what it was asked.
 */
#include "platform/win32/win32_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "fake_calls.h"
#include "platform/win32/win32.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

TEST(Win32SystemTest, SourceFolderHoldsTheRunningProgram) {
  char self[MAX_PATH * 2] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
  ASSERT_GT(length, 0u);
  // A length equal to the buffer size means the path was cut, so only a smaller one proves it
  // whole.
  ASSERT_LT(length, sizeof self);
  const std::string program(self, length);

  Win32System system;
  const std::optional<std::string> folder = system.SourceFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, program.substr(0, program.rfind('\\')));
  EXPECT_NE(folder->back(), '\\');
  EXPECT_TRUE(test::IsFolder(*folder));
  // Ties the test to the executable's file name: renaming the test program breaks it.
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
  // A missing folder has already ended the test above, so this compares two real paths.
  EXPECT_NE(system.AppDataFolder(AppDataScope::PerUser),
            system.AppDataFolder(AppDataScope::AllUsers));
}

struct ModulePathCase {
  const char* what;
  std::size_t length;  // of the program's path, which the call cuts to fit
  bool answered;       // false: the call fails
  bool known;
};

// The program's folder is known only from a path that fit the buffer whole.
TEST(Win32SystemTest, SourceFolderOnlyFromAPathThatFitItsBuffer) {
  const ModulePathCase cases[] = {
      {"the longest path that fits", kModulePathSize - 1, true, true},
      {"a path one byte too long", kModulePathSize, true, false},
      {"a much longer path", 2 * kModulePathSize, true, false},
      {"no path", 0, false, false},
  };
  for (const ModulePathCase& c : cases) {
    SCOPED_TRACE(c.what);
    // C:\xx...x\u.exe, `length` bytes in all.
    const std::string folder = "C:\\" + std::string(c.length > 9 ? c.length - 9 : 0, 'x');
    // These 6 bytes and the 3 of the drive are the 9 taken off above: a length of 100 gives 91
    // x's.
    const std::string path = folder + "\\u.exe";
    Win32Calls calls;
    test::FakeCall<&Win32Calls::GetModuleFileNameA> module_path(
        calls, [&](HMODULE module, LPSTR buffer, DWORD size) -> DWORD {
          EXPECT_EQ(module, nullptr);
          if (!c.answered) return 0;
          // As Windows does: cut, with the NUL, and the whole buffer's length answered.
          const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
          path.copy(buffer, copied);
          // std::string::copy writes no NUL; copied is at most size - 1, so this stays inside the
          // buffer.
          buffer[copied] = '\0';
          return static_cast<DWORD>(std::min<std::size_t>(path.size(), size));
        });
    Win32System system(calls);
    const std::optional<std::string> source = system.SourceFolder();
    // A cut path can still hold a backslash: cut among its x's, the much longer one would pass for
    // a program in "C:".
    EXPECT_EQ(source, c.known ? std::optional<std::string>(folder) : std::nullopt);
  }
}

// Each scope asks for its own folder, never to create it, and a folder that cannot be had is
// none.
TEST(Win32SystemTest, ApplicationDataFolderAsksForItsScope) {
  const std::pair<AppDataScope, int> scopes[] = {
      {AppDataScope::PerUser, CSIDL_APPDATA},
      {AppDataScope::AllUsers, CSIDL_COMMON_APPDATA},
  };
  for (const auto& [scope, csidl] : scopes) {
    SCOPED_TRACE(csidl);
    for (const bool answered : {true, false}) {
      Win32Calls calls;
      std::vector<std::pair<int, BOOL>> asked;
      test::FakeCall<&Win32Calls::SHGetSpecialFolderPathA> special_folder(
          calls, [&](HWND owner, LPSTR path, int id, BOOL create) -> BOOL {
            EXPECT_EQ(owner, nullptr);
            asked.emplace_back(id, create);
            if (answered) std::strcpy(path, "C:\\data");
            return answered;
          });
      Win32System system(calls);
      EXPECT_EQ(system.AppDataFolder(scope),
                answered ? std::optional<std::string>("C:\\data") : std::nullopt);
      // Exactly one call is allowed, so a second try with another folder or with creation fails
      // here.
      EXPECT_EQ(asked, (std::vector<std::pair<int, BOOL>>{{csidl, FALSE}}));
    }
  }
}

}  // namespace
}  // namespace update_patch
