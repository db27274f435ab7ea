#include <gtest/gtest.h>

#include <string>

#include "flow/program_texts.h"
#include "packs/compare_packs.h"
#include "platform/win32/win32_files.h"
#include "win_test_support.h"
#include "windows_doubles.h"

namespace update_patch {
namespace {

using testing::HoldOpen;
using testing::WriteBytes;

// The comparison on real Windows files: the installed packs in one folder, the shipped ones
// in another, with the program's own pack list.
class ComparePacksOnWindowsTest
    : public testing::WindowsPlatformTest<Win32Files,
                                          testing::SourceFolderSystem> {
 protected:
  ComparePacksOnWindowsTest() : WindowsPlatformTest("update"), installed_(dir_.MakeFolder("game")) {
    LoadProgramTexts(resources_, state_);
    state_.installFolder = installed_;
  }

  // The comparison only reads: it never talks to the user.
  void TearDown() override {
    EXPECT_TRUE(ui_.notices().empty());
    EXPECT_TRUE(ui_.progress.empty());
  }

  void WriteBoth(const std::string& name, const std::string& bytes) {
    WriteBytes(installed_ + "\\" + name, bytes);
    WriteBytes(shipped_ + "\\" + name, bytes);
  }
  void WriteAllPacks() {
    WriteBoth("csv.pac", "id,name\r\n1,\x83\x8B\x83\x69\r\n");
    WriteBoth("data.pac", std::string(10000, '\x5C'));
    WriteBoth("patch.pac", "");
  }

  std::string installed_;
  ProgramState state_;
};

TEST_F(ComparePacksOnWindowsTest, EqualPacksAreCurrent) {
  ASSERT_EQ(state_.packs, (PackList{"csv.pac", "data.pac", "patch.pac", ""}));
  WriteAllPacks();
  EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::AlreadyCurrent);
}

TEST_F(ComparePacksOnWindowsTest, EqualSizesWithDifferentBytesNeedUpdate) {
  WriteAllPacks();
  WriteBytes(installed_ + "\\data.pac", std::string(9999, '\x5C') + "/");
  EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::NeedsUpdate);
}

struct HeldCopyCase {
  const char* what;
  bool installed;  // else the shipped copy
  DWORD access;
  DWORD share;
  UpdateMode expected;
};

// Another program holding a copy open decides by how it shares it.
TEST_F(ComparePacksOnWindowsTest, CopyHeldOpenCountsAsADifferenceUnlessItSharesReading) {
  const HeldCopyCase cases[] = {
      {"installed copy held without sharing", true, GENERIC_READ, 0, UpdateMode::NeedsUpdate},
      {"installed copy held for writing", true, GENERIC_WRITE, FILE_SHARE_READ,
       UpdateMode::NeedsUpdate},
      {"installed copy held for reading with read sharing", true, GENERIC_READ, FILE_SHARE_READ,
       UpdateMode::AlreadyCurrent},
      {"shipped copy held without sharing", false, GENERIC_READ, 0, UpdateMode::NeedsUpdate},
      {"shipped copy held for reading with read sharing", false, GENERIC_READ, FILE_SHARE_READ,
       UpdateMode::AlreadyCurrent},
  };
  WriteAllPacks();
  for (const HeldCopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (c.installed ? installed_ : shipped_) + "\\data.pac";
    {
      const ScopedFile held = HoldOpen(path, c.access, c.share);
      ASSERT_TRUE(held.IsValid());
      EXPECT_EQ(ComparePacks(platform_, state_), c.expected);
    }
    // Nothing else differs: once released, the packs are current again.
    EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::AlreadyCurrent);
  }
}

TEST_F(ComparePacksOnWindowsTest, InstalledFolderInPlaceOfAPackNeedsUpdate) {
  WriteAllPacks();
  ASSERT_TRUE(::DeleteFileA((installed_ + "\\patch.pac").c_str()));
  dir_.MakeFolder("game\\patch.pac");
  EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::NeedsUpdate);
}

TEST_F(ComparePacksOnWindowsTest, MissingShippedPackNeedsUpdateAndIsNotCreated) {
  WriteAllPacks();
  const std::string shipped = shipped_ + "\\patch.pac";
  ASSERT_TRUE(::DeleteFileA(shipped.c_str()));
  EXPECT_EQ(ComparePacks(platform_, state_), UpdateMode::NeedsUpdate);
  EXPECT_FALSE(testing::PathExists(shipped));
}

}  // namespace
}  // namespace update_patch
