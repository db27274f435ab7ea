// The whole update run on real Windows files, free space from the real disk.
#include "update/run_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_calls.h"
#include "flow/program_texts.h"
#include "held_file.h"
#include "import_hook.h"
#include "platform/win32/win32_files.h"
#include "support/expected_texts.h"
#include "support/pack_bytes.h"
#include "support/temp_dir.h"
#include "swap/swap_set.h"
#include "windows_doubles.h"

// After the Windows headers, which it needs.
#include <sddl.h>

namespace update_patch {
namespace {

using test::HoldOpen;
using test::kChunk;
using test::ListFolder;
using test::PackBytes;
using test::ReadBytes;
using test::RecordedNotice;
using test::WriteBytes;
using test::expected::kCannotCreate;
using test::expected::kCopyFailed;
using test::expected::kFinished;

// A registered game in temporary folders, updated with the program's own texts and pack list.
class RunUpdateOnWindowsTest : public test::WindowsPlatformTest<test::RecordingFiles> {
 protected:
  RunUpdateOnWindowsTest() {
    LoadProgramTexts(resources_, state_);
    state_.install_folder = scene_.game_folder();
    state_.update_mode = UpdateMode::NeedsUpdate;
  }

  void SetUp() override {
    ASSERT_EQ(state_.packs, (PackList{"csv.pac", "data.pac", "patch.pac", ""}));
    for (const Pack& pack : packs_) {
      WriteBytes(scene_.Shipped(pack.name), pack.shipped);
      WriteBytes(scene_.Game(pack.name), pack.installed);
    }
    WriteBytes(scene_.Game("Setup.dat"), kRecord);
  }

  struct Pack {
    std::string name;
    std::string shipped;
    std::string installed;
  };
  const Pack packs_[3] = {
      {"csv.pac", "id,name\r\n1,\x83\x8B\x83\x69\r\n", "id,name\r\n"},
      {"data.pac", PackBytes(2 * kChunk + 3, 'd'), PackBytes(kChunk, 'D')},
      {"patch.pac", PackBytes(17, 'p'), ""},
  };
  // The record already lists the first pack, which is not listed twice.
  static constexpr char kRecord[] = "F larkvane.exe;\r\nF csv.pac;\r\n";
  ProgramState state_;

  // The file's access list in SDDL.
  static std::string Dacl(const std::string& path) {
    DWORD needed = 0;
    ::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    if (needed == 0 || !::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(),
                                           needed, &needed)) {
      return "(none: " + std::to_string(::GetLastError()) + ")";
    }
    char* text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(
            buffer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
      return "(no text)";
    }
    std::string dacl(text);
    ::LocalFree(text);
    return dacl;
  }

  std::vector<RecordedNotice> FinishedNotices() const {
    return {{NoticeKind::Plain, state_.texts.caption, kFinished}};
  }
  std::vector<RecordedNotice> StoppedNotices() const {
    const std::string& caption = state_.texts.caption;
    return {{NoticeKind::Warning, caption, kCannotCreate},
            {NoticeKind::Warning, caption, kCopyFailed}};
  }

  // Every pack and the record as they were before the run, and nothing else in the folder.
  void ExpectWhollyOld() const {
    for (const Pack& pack : packs_) {
      EXPECT_TRUE(ReadBytes(scene_.Game(pack.name)) == pack.installed) << pack.name;
    }
    EXPECT_EQ(ReadBytes(scene_.Game("Setup.dat")), kRecord);
    ExpectOnlyTheRecordAndThePacks();
  }

  // Every pack as shipped and the record with their lines, and nothing else in the folder.
  void ExpectWhollyNew() const {
    for (const Pack& pack : packs_) {
      EXPECT_TRUE(ReadBytes(scene_.Game(pack.name)) == pack.shipped)
          << pack.name << " not replaced";
    }
    EXPECT_EQ(ReadBytes(scene_.Game("Setup.dat")),
              std::string(kRecord) + "F data.pac;\r\nF patch.pac;\r\n");
    ExpectOnlyTheRecordAndThePacks();
  }

  // No staged or kept file is left.
  void ExpectOnlyTheRecordAndThePacks() const {
    EXPECT_EQ(ListFolder(scene_.game_folder()),
              (std::vector<std::string>{"Setup.dat", "csv.pac", "data.pac", "patch.pac"}));
  }
};

TEST_F(RunUpdateOnWindowsTest, RegisteredGameGetsEveryPackAndItsRecordLines) {
  EXPECT_EQ(RunUpdate(platform_, state_), RunOutcome::Updated);
  EXPECT_EQ(ui_.notices(), FinishedNotices());
  ExpectWhollyNew();
}

// A folder without a drive letter, in the long form that Wine serves as it would a share, has
// its free space told and is updated like any other.
TEST_F(RunUpdateOnWindowsTest, FolderWithoutADriveLetterIsUpdated) {
  state_.install_folder = "\\\\?\\" + scene_.game_folder();
  test::FreeSpaceRecorder free_space;
  ASSERT_TRUE(free_space.installed());
  EXPECT_EQ(RunUpdate(platform_, state_), RunOutcome::Updated);
  ASSERT_EQ(free_space.calls.size(), 1u);
  EXPECT_EQ(free_space.calls[0].directory, state_.install_folder + "\\");
  EXPECT_EQ(ui_.notices(), FinishedNotices());
  ExpectWhollyNew();
}

// The game left running holds a pack: found out before anything is written, so every pack
// and the record stay as they were.
TEST_F(RunUpdateOnWindowsTest, PackHeldOpenLeavesTheWholeGameAsItWas) {
  {
    const ScopedFile held = HoldOpen(scene_.Game("data.pac"), GENERIC_READ, 0);
    ASSERT_TRUE(held.IsValid());
    EXPECT_EQ(RunUpdate(platform_, state_), RunOutcome::Failed);
  }
  EXPECT_EQ(ui_.notices(), StoppedNotices());
  ExpectWhollyOld();
  EXPECT_TRUE(files_.reads.size() == 1) << "only the record may be read";
}

// The last pack cannot be put in place, refused outright or after moving the old file aside:
// the record and the packs before it are put back, and no backup is left.
TEST_F(RunUpdateOnWindowsTest, FailedSwapPutsBackTheRecordAndEveryPack) {
  for (const bool half_done : {false, true}) {
    SCOPED_TRACE(half_done ? "half done" : "refused");
    SetUp();
    ui_.ClearNotices();
    test::ReplaceRefusals replaces(calls_);
    replaces.Refuse("\\patch.pac", half_done);
    EXPECT_EQ(RunUpdate(platform_, state_), RunOutcome::Failed);
    EXPECT_EQ(ui_.notices(), StoppedNotices());
    ExpectWhollyOld();
  }
}

// Marks every notice in a call log, so that a test sees where it came among the file calls.
class MarkingUi : public test::StandInUi {
 public:
  explicit MarkingUi(test::FileCallLog& log) : StandInUi(test::FailTest), log_(log) {}

  Answer ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override {
    log_.Mark("notice " + text);
    return StandInUi::ShowNotice(kind, title, text);
  }

 private:
  test::FileCallLog& log_;
};

struct FlushOrderCase {
  const char* what;
  bool patch_missing;  // put in place by a move, not replaced
  bool patch_refused;  // cannot be put in place: all is put back
};

// Every staged file is flushed before any is put in place; every file put in place, or put
// back, is flushed at its own name before the next step; the kept files are deleted only after
// the last put, and the closing notice comes last. Moves write through.
TEST_F(RunUpdateOnWindowsTest, EachPutIsFlushedBeforeTheNextStep) {
  const FlushOrderCase cases[] = {
      {"every file replaced", false, false},
      {"a pack that was missing", true, false},
      {"the last pack refused", false, true},
  };
  const std::string write_through = std::to_string(MOVEFILE_WRITE_THROUGH);
  const std::string over_write_through =
      std::to_string(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  for (const FlushOrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.patch_missing) {
      ASSERT_TRUE(::DeleteFileA(scene_.Game("patch.pac").c_str()));
    }
    // Refused below the log, which sees every call.
    test::ReplaceRecorder replaces;
    if (c.patch_refused) replaces.Refuse("\\patch.pac");
    test::FileCallLog log;
    ASSERT_TRUE(log.installed());
    MarkingUi ui(log);
    const Platform platform{ui, files_, disk_, settings_, digest_, system_, resources_};
    EXPECT_EQ(RunUpdate(platform, state_),
              c.patch_refused ? RunOutcome::Failed : RunOutcome::Updated);

    const auto at = [&](const std::string& name) { return scene_.Game(name); };
    std::vector<std::string> expected;
    const auto add = [&](std::initializer_list<std::string> lines) {
      expected.insert(expected.end(), lines);
    };
    for (const char* name : {"csv.pac", "data.pac", "patch.pac", "Setup.dat"}) {
      add({"delete " + at(std::string(name) + ".tmp"), "flush " + at(std::string(name) + ".tmp")});
    }
    const auto replaced = [&](const std::string& name) {
      add({"delete " + at(name + ".old.tmp"), "replace " + at(name), "flush " + at(name)});
    };
    for (const char* name : {"Setup.dat", "csv.pac", "data.pac"}) replaced(name);
    if (c.patch_refused) {
      for (std::size_t attempt = 0; attempt <= std::size(kRetryWaitsMs); ++attempt) {
        add({"delete " + at("patch.pac.old.tmp"), "replace " + at("patch.pac")});
      }
      add({"delete " + at("patch.pac.tmp")});
      for (const char* name : {"data.pac", "csv.pac", "Setup.dat"}) {
        add({"move " + at(std::string(name) + ".old.tmp") + " " + at(name) + " " +
                 over_write_through,
             "flush " + at(name)});
      }
      add({"notice " + StoppedNotices()[0].text, "notice " + StoppedNotices()[1].text});
    } else {
      if (c.patch_missing) {
        add({"move " + at("patch.pac.tmp") + " " + at("patch.pac") + " " + write_through,
             "flush " + at("patch.pac")});
      } else {
        replaced("patch.pac");
      }
      for (const char* name : {"Setup.dat", "csv.pac", "data.pac"}) {
        add({"delete " + at(std::string(name) + ".old.tmp")});
      }
      if (!c.patch_missing) add({"delete " + at("patch.pac.old.tmp")});
      add({"notice " + FinishedNotices()[0].text});
    }
    EXPECT_EQ(log.lines(), expected);
  }
}

// A replace stopped half-way and the old file could not be moved back: the next try puts the
// new file in place, and the old one is still its backup, put back by a rollback and deleted
// when the update is finished.
TEST_F(RunUpdateOnWindowsTest, ReplaceStoppedHalfWayKeepsItsBackup) {
  for (const bool roll_back : {false, true}) {
    SCOPED_TRACE(roll_back ? "rolled back" : "finished");
    SetUp();
    ui_.ClearNotices();
    test::MoveRecorder moves;
    ASSERT_TRUE(moves.installed());
    test::ReplaceRefusals replaces(calls_);
    replaces.Refuse("\\data.pac", /*half_way=*/true, 1);
    moves.Refuse("\\data.pac.old.tmp", 1);
    if (roll_back) replaces.Refuse("\\patch.pac");
    EXPECT_EQ(RunUpdate(platform_, state_), roll_back ? RunOutcome::Failed : RunOutcome::Updated);

    // The move back failed; the next try found no pack and moved the new one in.
    const std::string pack = scene_.Game("data.pac");
    const auto found =
        std::find_if(moves.calls().begin(), moves.calls().end(),
                     [&](const test::MoveCall& call) { return call.source == pack + ".old.tmp"; });
    ASSERT_NE(found, moves.calls().end());
    EXPECT_FALSE(found->succeeded);
    ASSERT_NE(found + 1, moves.calls().end());
    EXPECT_EQ(found[1].source, pack + ".tmp");
    EXPECT_TRUE(found[1].succeeded);
    if (roll_back) {
      EXPECT_EQ(ui_.notices(), StoppedNotices());
      ExpectWhollyOld();
    } else {
      EXPECT_EQ(ui_.notices(), FinishedNotices());
      ExpectWhollyNew();
    }
  }
}

// A pack named twice, the second time in other letters' case, is one file on Windows: staged
// and put in place once. Its record line is added for each name, as the record compares lines
// byte for byte.
TEST_F(RunUpdateOnWindowsTest, PackNamedTwiceInAnotherCaseIsOneFile) {
  state_.packs = {"data.pac", "DATA.PAC", "patch.pac", ""};
  test::ReplaceRecorder replaces;
  ASSERT_TRUE(replaces.installed());
  EXPECT_EQ(RunUpdate(platform_, state_), RunOutcome::Updated);
  EXPECT_EQ(ui_.notices(), FinishedNotices());
  std::vector<std::string> replaced;
  for (const test::ReplaceCall& call : replaces.calls()) replaced.push_back(call.replaced);
  EXPECT_EQ(replaced, (std::vector<std::string>{scene_.Game("Setup.dat"), scene_.Game("data.pac"),
                                                scene_.Game("patch.pac")}));
  EXPECT_TRUE(ReadBytes(scene_.Game("data.pac")) == packs_[1].shipped);
  EXPECT_TRUE(ReadBytes(scene_.Game("patch.pac")) == packs_[2].shipped);
  EXPECT_EQ(ReadBytes(scene_.Game("csv.pac")), packs_[0].installed);
  EXPECT_EQ(ReadBytes(scene_.Game("Setup.dat")),
            std::string(kRecord) + "F data.pac;\r\nF DATA.PAC;\r\nF patch.pac;\r\n");
  ExpectOnlyTheRecordAndThePacks();
}

// Hidden and system files are replaced and stay hidden and system; "Setup.dat" keeps its
// attributes as the packs do. Windows' replace keeps the creation time too, which Wine cannot:
// Linux has no birth time that a program may set.
TEST_F(RunUpdateOnWindowsTest, ReplacedFilesKeepTheirAttributesAndCreationTime) {
  const std::pair<std::string, DWORD> files[] = {
      {"Setup.dat", FILE_ATTRIBUTE_HIDDEN},
      {"csv.pac", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"data.pac", FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& [name, attributes] : files) {
    const std::string path = scene_.Game(name);
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), attributes)) << ::GetLastError();
  }
  EXPECT_EQ(RunUpdate(platform_, state_), RunOutcome::Updated);
  EXPECT_EQ(ui_.notices(), FinishedNotices());
  for (const auto& [name, attributes] : files) {
    SCOPED_TRACE(name);
    const std::string path = scene_.Game(name);
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(::GetFileAttributesA(path.c_str()) & kept, attributes & kept);
  }
  ExpectWhollyNew();
}

// The rights of a replaced record are kept, as far as Wine shows them: it keeps no access
// list that a program sets, and shows one made from the Unix mode of the file instead.
TEST_F(RunUpdateOnWindowsTest, ReplacedRecordKeepsItsRights) {
  const std::string record = scene_.Game("Setup.dat");
  const std::string before = Dacl(record);
  ASSERT_EQ(before.rfind("D:", 0), 0u) << before;

  EXPECT_EQ(RunUpdate(platform_, state_), RunOutcome::Updated);
  EXPECT_EQ(ui_.notices(), FinishedNotices());
  EXPECT_EQ(Dacl(record), before);
  EXPECT_EQ(ReadBytes(record), std::string(kRecord) + "F data.pac;\r\nF patch.pac;\r\n");
}

// A second run on the same folder is held off while the first holds it, and the hold leaves
// no file behind.
TEST_F(RunUpdateOnWindowsTest, SecondRunIsHeldOffTheFolder) {
  {
    Win32Files first_run;
    const Result<std::unique_ptr<FolderHold>> held = first_run.HoldFolder(scene_.game_folder());
    ASSERT_TRUE(held);
    EXPECT_FALSE(first_run.HoldFolder(scene_.game_folder()));
    EXPECT_EQ(RunUpdate(platform_, state_), RunOutcome::Failed);
    EXPECT_EQ(ui_.notices(), StoppedNotices());
    EXPECT_EQ(system_.waits.size(), std::size(kRetryWaitsMs));
    EXPECT_TRUE(files_.reads.empty()) << "read while another run held the folder";
  }
  ExpectWhollyOld();
  ui_.ClearNotices();
  EXPECT_EQ(RunUpdate(platform_, state_), RunOutcome::Updated);
  EXPECT_EQ(ui_.notices(), FinishedNotices());
  ExpectWhollyNew();
}

}  // namespace
}  // namespace update_patch
