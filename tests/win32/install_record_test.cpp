// The install record on real Windows files: what another program holding "Setup.dat" open
// does to a save, and the bytes a save writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "held_file.h"
#include "import_hook.h"
#include "platform/win32/win32_files.h"
#include "record/uninstall_info.h"
#include "support/cp932_text.h"
#include "support/swap_steps.h"
#include "support/temp_dir.h"
#include "swap/swap_set.h"
#include "windows_doubles.h"

namespace update_patch {
namespace {

using test::HolderCase;
using test::HoldOpen;
using test::ReadBytes;
using test::RecordedNotice;
using test::WriteBytes;

constexpr char kRecordBytes[] = "F larkvane.exe;\r\nF csv.pac;\r\nD \x83\x66\x81\x5B\x83\x5E;\r\n";
constexpr char kAddedLine[] = "F data.pac;\r\n";

class InstallRecordOnWindowsTest : public test::WindowsPlatformTest<Win32Files> {
 protected:
  InstallRecordOnWindowsTest() : record_path_(scene_.Game("Setup.dat")) {}

  // Only the record itself may be left in the folder.
  void ExpectNoTemporaryFile() {
    EXPECT_EQ(test::ListFolder(scene_.game_folder()), std::vector<std::string>{"Setup.dat"});
  }

  std::vector<RecordedNotice> CannotCreate() const {
    return {{NoticeKind::Warning, record_path_, test::Cp932("ファイル作成失敗")}};
  }

  std::string record_path_;
};

// A record that another program keeps from being read must never be replaced by the added
// lines alone: the save fails at once, the record stays as it was.
TEST_F(InstallRecordOnWindowsTest, RecordHeldAgainstReadingIsNeitherLoadedNorSaved) {
  const HolderCase cases[] = {
      {"held for reading without sharing", GENERIC_READ, 0},
      {"held for writing without sharing", GENERIC_WRITE, 0},
      {"held for writing with read sharing", GENERIC_WRITE, FILE_SHARE_READ},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(record_path_, kRecordBytes);
    ui_.ClearNotices();
    {
      const ScopedFile held = HoldOpen(record_path_, c.access, c.share);
      ASSERT_TRUE(held.IsValid());
      UnInstallInfo record(platform_, record_path_);
      EXPECT_TRUE(record.LinesForTesting().empty());
      EXPECT_FALSE(record.LoadedForTesting());
      record.AddLine(kAddedLine);
      EXPECT_FALSE(test::SaveRecord(record, platform_));
      EXPECT_EQ(ui_.notices(), CannotCreate());
    }
    EXPECT_EQ(ReadBytes(record_path_), kRecordBytes);
    ExpectNoTemporaryFile();
  }
}

// Readers that share reading let the record load, but an open file cannot be replaced: that
// is found out before anything is written, and the record stays with no temporary file.
TEST_F(InstallRecordOnWindowsTest, RecordHeldByAReaderCannotBeReplaced) {
  const HolderCase cases[] = {
      {"reader sharing reading", GENERIC_READ, FILE_SHARE_READ},
      {"reader sharing reading and writing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(record_path_, kRecordBytes);
    ui_.ClearNotices();
    test::MoveRecorder moves;
    test::ReplaceRecorder replaces;
    ASSERT_TRUE(moves.installed() && replaces.installed());
    {
      const ScopedFile held = HoldOpen(record_path_, c.access, c.share);
      ASSERT_TRUE(held.IsValid());
      UnInstallInfo record(platform_, record_path_);
      EXPECT_EQ(record.LinesForTesting(),
                (std::vector<std::string>{"F larkvane.exe;\r\n", "F csv.pac;\r\n",
                                          "D \x83\x66\x81\x5B\x83\x5E;\r\n"}));
      record.AddLine(kAddedLine);
      EXPECT_FALSE(test::SaveRecord(record, platform_));
      EXPECT_EQ(ui_.notices(), CannotCreate());
    }
    EXPECT_TRUE(moves.calls().empty());
    EXPECT_TRUE(replaces.calls().empty());
    EXPECT_EQ(ReadBytes(record_path_), kRecordBytes);
    ExpectNoTemporaryFile();
  }
}

// The replace keeps the old record as the backup until the save is final, and is tried again
// for a moment when it is refused as busy, as it is while a scanner holds the fresh file; a
// permanent refusal is not tried again.
TEST_F(InstallRecordOnWindowsTest, RefusedReplaceIsTriedAgainForAMoment) {
  struct Case {
    int refusals;
    DWORD error;
    bool saved;
  };
  const int tries = static_cast<int>(std::size(kRetryWaitsMs)) + 1;
  const Case cases[] = {
      {1, ERROR_SHARING_VIOLATION, true},
      {4, ERROR_ACCESS_DENIED, true},
      {tries - 1, ERROR_SHARING_VIOLATION, true},
      {tries, ERROR_SHARING_VIOLATION, false},
      {1, ERROR_WRITE_PROTECT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.refusals) + " refusals, error " + std::to_string(c.error));
    WriteBytes(record_path_, kRecordBytes);
    ui_.ClearNotices();
    system_.waits.clear();
    test::ReplaceRecorder replaces(c.refusals, c.error);
    ASSERT_TRUE(replaces.installed());

    UnInstallInfo record(platform_, record_path_);
    record.AddLine(kAddedLine);
    EXPECT_EQ(test::SaveRecord(record, platform_), c.saved);

    EXPECT_EQ(ui_.notices(), c.saved ? std::vector<RecordedNotice>{} : CannotCreate());
    const std::size_t attempts = c.saved ? c.refusals + 1 : c.refusals;
    ASSERT_EQ(replaces.calls().size(), attempts);
    EXPECT_EQ(system_.waits.size(), attempts - 1);
    for (const test::ReplaceCall& call : replaces.calls()) {
      EXPECT_EQ(call.replaced, record_path_);
      EXPECT_EQ(call.replacement, record_path_ + ".tmp");
      EXPECT_EQ(call.backup, record_path_ + ".old.tmp");
      EXPECT_EQ(call.flags, 0u);
    }
    EXPECT_EQ(replaces.calls().back().succeeded, c.saved);
    EXPECT_EQ(ReadBytes(record_path_),
              c.saved ? std::string(kRecordBytes) + kAddedLine : std::string(kRecordBytes));
    ExpectNoTemporaryFile();
  }
}

struct SavedBytesCase {
  const char* what;
  bool exists;
  std::string before;
  std::vector<std::string> added;
  std::string after;
};

// The file is the lines back to back: nothing before, between or after them, no text-mode
// translation of the breaks, and the temporary file is gone.
TEST_F(InstallRecordOnWindowsTest, SaveWritesExactlyTheLines) {
  const SavedBytesCase cases[] = {
      {"no record yet",
       false,
       "",
       {"F csv.pac;\r\n", "F data.pac;\r\n"},
       "F csv.pac;\r\nF data.pac;\r\n"},
      {"empty record, nothing added", true, "", {}, ""},
      {"breaks of every form",
       true,
       "A\nB\r\nC\rD\n\r",
       {"F data.pac;\r\n"},
       "A\r\nB\r\nC\rD\r\nF data.pac;\r\n"},
      {"line already there",
       true,
       "F data.pac;\r\nF patch.pac;\r\n",
       {"F data.pac;\r\n"},
       "F data.pac;\r\nF patch.pac;\r\n"},
      {"double-byte characters and a trailing 0x1A",
       true,
       std::string("\x82\x0D\x0A\x83\x5C\r\n\x1A", 8),
       {"F \x83\x5C.pac;\r\n"},
       "\x82\x0D\x0D\x0A\x83\x5C\r\nF \x83\x5C.pac;\r\n"},
      {"a line added without a break",
       true,
       "F csv.pac;\r\n",
       {"F data.pac;", "\r\n"},
       "F csv.pac;\r\nF data.pac;\r\n"},
  };
  for (const SavedBytesCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.exists) {
      WriteBytes(record_path_, c.before);
    } else {
      ::DeleteFileA(record_path_.c_str());
    }
    ui_.ClearNotices();
    test::MoveRecorder moves;
    test::ReplaceRecorder replaces;
    ASSERT_TRUE(moves.installed() && replaces.installed());
    UnInstallInfo record(platform_, record_path_);
    for (const std::string& line : c.added) record.AddLine(line);
    EXPECT_TRUE(test::SaveRecord(record, platform_));
    EXPECT_TRUE(ui_.notices().empty());
    EXPECT_EQ(ReadBytes(record_path_), c.after);
    // An existing record is replaced, keeping its identity; a new one is moved into place,
    // never over a file that appeared meanwhile.
    if (c.exists) {
      ASSERT_EQ(replaces.calls().size(), 1u);
      EXPECT_TRUE(moves.calls().empty());
    } else {
      EXPECT_TRUE(replaces.calls().empty());
      ASSERT_EQ(moves.calls().size(), 1u);
      EXPECT_EQ(moves.calls()[0].flags, static_cast<DWORD>(MOVEFILE_WRITE_THROUGH));
    }
    ExpectNoTemporaryFile();
  }
}

}  // namespace
}  // namespace update_patch
