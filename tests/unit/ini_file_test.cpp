#include "platform/posix/ini_file.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/profile_cases.h"

namespace update_patch {
namespace {

using test::kProfileCapacity;
using test::kProfileIntFallback;

// The cases on which the Windows layer tests find our reader and the private-profile calls
// agree.
TEST(IniFileTest, StringsAsThePrivateProfileCallsGiveThem) {
  for (const test::ProfileStringCase& c : test::ProfileStringCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadProfileString(IniText(c.file), c.section, c.key, "", kProfileCapacity),
              c.expected);
  }
}

TEST(IniFileTest, IntegersAsThePrivateProfileCallsGiveThem) {
  for (const test::ProfileIntCase& c : test::ProfileIntCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadProfileInt(IniText(c.file), "INSTALL", "IsInstall", kProfileIntFallback),
              c.expected);
  }
}

TEST(IniFileTest, FallbacksAsThePrivateProfileCallsGiveThem) {
  for (const test::ProfileFallbackCase& c : test::ProfileFallbackCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadProfileString(IniText("[INSTALL]\r\n"), "INSTALL", "InstallFold", c.fallback,
                                kProfileCapacity),
              c.expected);
  }
}

// Where Wine gives something else, we keep what Windows does or what the program needs.
TEST(IniFileTest, KeepsItsOwnAnswersWhereWineDiffers) {
  const std::string q259(259, 'q');
  std::string sjis300;
  for (int i = 0; i < 150; ++i) sjis300 += "\x83\x5C";
  const test::ProfileStringCase cases[] = {
      // Windows knows no UTF-8 byte-order mark: it belongs to the first line.
      {"UTF-8 byte-order mark before the section", "\xEF\xBB\xBF[INSTALL]\r\nInstallFold=A\r\n",
       "INSTALL", "InstallFold", ""},
      // Keys before any section are in no section, not in one named "".
      {"key before any section, section \"\"", "InstallFold=A\r\n[INSTALL]\r\n", "", "InstallFold",
       ""},
      {"explicit section \"\"", "[]\r\nInstallFold=A\r\n", "", "InstallFold", "A"},
      // Wine drops the last character too when the quoted text just fits.
      {"quoted value of 259 bytes", test::InstallFoldFile("\"" + q259 + "\""), "INSTALL",
       "InstallFold", q259},
      // Cut to 259 bytes, like any other value.
      {"300 bytes of Shift-JIS", test::InstallFoldFile(sjis300), "INSTALL", "InstallFold",
       sjis300.substr(0, 259)},
      // Bytes that are no code page 932 character stay as they are.
      {"undefined double-byte code", test::InstallFoldFile("\x85\x40z"), "INSTALL", "InstallFold",
       "\x85\x40z"},
  };
  for (const test::ProfileStringCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadProfileString(IniText(c.file), c.section, c.key, "", kProfileCapacity),
              c.expected);
  }
}

TEST(IniFileTest, CapacityCutsTheValue) {
  const IniText ini("[INSTALL]\r\nInstallFold=\"abcdef\"\r\n");
  EXPECT_EQ(ReadProfileString(ini, "INSTALL", "InstallFold", "", 0), "");
  EXPECT_EQ(ReadProfileString(ini, "INSTALL", "InstallFold", "", 1), "");
  EXPECT_EQ(ReadProfileString(ini, "INSTALL", "InstallFold", "", 4), "abc");
  EXPECT_EQ(ReadProfileString(ini, "INSTALL", "InstallFold", "", 7), "abcdef");
  EXPECT_EQ(ReadProfileString(ini, "INSTALL", "Missing", "fallback", 5), "fall");
}

}  // namespace
}  // namespace update_patch
