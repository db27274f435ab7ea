// Our INI reader, which the Linux program uses in place of the private-profile calls, against
// the real calls on the same files.
#include "platform/win32/win32_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/posix/ini_file.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32.h"
#include "support/temp_dir.h"
#include "win32/profile_cases.h"

namespace update_patch {
namespace {

using test::kProfileCapacity;
using test::kProfileIntFallback;

// The settings file of one case. A name of its own per case, so that no cached copy of an
// earlier file can answer.
class ProfileFile {
 public:
  explicit ProfileFile(const std::string& bytes) : path_(dir_ / Name()) {
    test::WriteBytes(path_, bytes);
  }
  const std::string& path() const { return path_; }

 private:
  static std::string Name() {
    static int count = 0;
    return "case" + std::to_string(++count) + ".ini";
  }

  test::TempDir dir_;
  std::string path_;
};

// The string as GetPrivateProfileStringA leaves it in a buffer that held no NUL before.
std::string PlatformString(const char* section, const char* key, const char* fallback,
                           const std::string& path, DWORD* returned) {
  std::vector<char> buffer(kProfileCapacity, '\xCC');
  *returned = ::GetPrivateProfileStringA(section, key, fallback, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), path.c_str());
  const auto nul = std::find(buffer.begin(), buffer.end(), '\0');
  if (nul == buffer.end()) {
    ADD_FAILURE() << "no NUL in the buffer";
    return std::string();
  }
  return std::string(buffer.begin(), nul);
}

std::string FileBytes(const std::string& path) {
  ScopedFile file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (file.IsValid() && ::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) &&
         read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

TEST(Win32SettingsTest, StringsAgreeWithGetPrivateProfileString) {
  Win32Settings settings;
  for (const test::ProfileStringCase& c : test::ProfileStringCases()) {
    SCOPED_TRACE(c.what);
    const ProfileFile file(c.file);
    ASSERT_EQ(FileBytes(file.path()), c.file);
    DWORD returned = 0;
    EXPECT_EQ(PlatformString(c.section, c.key, "", file.path(), &returned), c.expected);
    EXPECT_EQ(returned, c.expected.size());
    EXPECT_EQ(settings.ReadString(c.section, c.key, "", kProfileCapacity, file.path()), c.expected);
    EXPECT_EQ(ReadProfileString(IniText(c.file), c.section, c.key, "", kProfileCapacity),
              c.expected);
  }
}

TEST(Win32SettingsTest, IntegersAgreeWithGetPrivateProfileInt) {
  Win32Settings settings;
  for (const test::ProfileIntCase& c : test::ProfileIntCases()) {
    SCOPED_TRACE(c.what);
    const ProfileFile file(c.file);
    EXPECT_EQ(static_cast<int>(::GetPrivateProfileIntA("INSTALL", "IsInstall", kProfileIntFallback,
                                                       file.path().c_str())),
              c.expected);
    EXPECT_EQ(settings.ReadInt("INSTALL", "IsInstall", kProfileIntFallback, file.path()),
              c.expected);
    EXPECT_EQ(ReadProfileInt(IniText(c.file), "INSTALL", "IsInstall", kProfileIntFallback),
              c.expected);
  }
}

TEST(Win32SettingsTest, FallbacksAgreeWithGetPrivateProfileString) {
  const ProfileFile file("[INSTALL]\r\nIsInstall=1\r\n");
  for (const test::ProfileFallbackCase& c : test::ProfileFallbackCases()) {
    SCOPED_TRACE(c.what);
    DWORD returned = 0;
    EXPECT_EQ(PlatformString("INSTALL", "InstallFold", c.fallback, file.path(), &returned),
              c.expected);
    EXPECT_EQ(returned, c.expected.size());
    EXPECT_EQ(ReadProfileString(IniText("[INSTALL]\r\nIsInstall=1\r\n"), "INSTALL", "InstallFold",
                                c.fallback, kProfileCapacity),
              c.expected);
  }
}

TEST(Win32SettingsTest, MissingFileGivesTheFallbacks) {
  test::TempDir dir;
  const std::string path = dir / "missing.ini";
  Win32Settings settings;
  EXPECT_EQ(settings.ReadInt("INSTALL", "IsInstall", kProfileIntFallback, path),
            kProfileIntFallback);
  EXPECT_EQ(settings.ReadString("INSTALL", "InstallFold", "", kProfileCapacity, path), "");
  // Reading creates nothing.
  EXPECT_FALSE(test::PathExists(path));
}

}  // namespace
}  // namespace update_patch
