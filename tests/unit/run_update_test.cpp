// The update run (update/run_update.cpp): its steps in order, the record, and what each
// failure leaves and tells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "base/paths.h"
#include "unit/update_fixture.h"

namespace update_patch {
namespace {

using test::FileOp;
using test::Names;
using test::RecordedNotice;
using namespace test::expected;

class RunUpdateTest : public test::UpdateFixture {};

TEST_F(RunUpdateTest, RegisteredGameIsUpdatedAndListed) {
  EXPECT_EQ(Run(), RunOutcome::Updated);
  for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"),
            "F larkvane.exe;\r\nF csv.pac;\r\nF data.pac;\r\nF patch.pac;\r\n");
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Plain, kCaption, kFinished}}));
  // Every pack looked at before any is staged, staged in list order with the record last;
  // then the record is put in place first and the packs after it.
  EXPECT_EQ(fake_.files.PathsOf(FileOp::CanReplace),
            (Names{Installed("csv.pac"), Installed("data.pac"), Installed("patch.pac"),
                   Installed("Setup.dat")}));
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Create),
            (Names{Installed("csv.pac.tmp"), Installed("data.pac.tmp"), Installed("patch.pac.tmp"),
                   Installed("Setup.dat.tmp")}));
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Replace),
            (Names{Installed("Setup.dat"), Installed("csv.pac"), Installed("data.pac"),
                   Installed("patch.pac")}));
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Hold), Names{scene_.game_folder()});
  EXPECT_EQ(fake_.disk.queried, Names{scene_.game_folder()});
  ExpectOnlyTheGameFiles();
}

// Asked to stop at any point where the update looks for it, up to its last pack put in place,
// the update undoes what it did and tells nothing: the game and its record are as they were.
TEST_F(RunUpdateTest, AStopAskedForAtAnyPointLeavesTheGameAsItWas) {
  int stopped_at = 0;
  for (;; ++stopped_at) {
    SCOPED_TRACE(::testing::Message() << "stopped at ask " << stopped_at);
    test::FakePlatform fake;
    scene_.Place(fake.system);
    fake.ui.stop_when = [&](int asked_before) { return asked_before == stopped_at; };
    const RunOutcome outcome = RunUpdate(fake.platform(), state_);
    if (outcome == RunOutcome::Updated) break;
    EXPECT_EQ(outcome, RunOutcome::Interrupted);
    for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
    EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
    EXPECT_TRUE(fake.ui.notices().empty());
    ExpectOnlyTheGameFiles();
    if (::testing::Test::HasFailure()) break;
  }
  // Before the hold, after it, a chunk of each pack, after the stages and before each put.
  EXPECT_GE(stopped_at, 2 + 3 + 1 + 3);
  for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
}

TEST_F(RunUpdateTest, RecordLinesAreAddedOnlyOnce) {
  test::WriteBytes(Installed("Setup.dat"), "F data.pac;\r\nF CSV.pac;\r\n");
  EXPECT_EQ(Run(), RunOutcome::Updated);
  EXPECT_EQ(InstalledBytes("Setup.dat"),
            "F data.pac;\r\nF CSV.pac;\r\nF csv.pac;\r\nF patch.pac;\r\n");
}

struct RepeatedNameCase {
  const char* what;
  PackList packs;
  const char* refused;  // a pack that cannot be put in place, or none
  Names staged;         // once each
  const char* added;    // the lines added to the record
};

// A pack named twice, also in another case where names match regardless of case, is one file:
// staged, put and kept once, so the run ends as it would with the name once. Each name has its
// record line unless an equal line is there.
TEST_F(RunUpdateTest, PackNamedTwiceIsOneFile) {
  const RepeatedNameCase cases[] = {
      {"the same name",
       {"data.pac", "csv.pac", "data.pac", ""},
       nullptr,
       {"data.pac.tmp", "csv.pac.tmp", "Setup.dat.tmp"},
       "F data.pac;\r\nF csv.pac;\r\n"},
      {"another case",
       {"data.pac", "DATA.PAC", "patch.pac", ""},
       nullptr,
       {"data.pac.tmp", "patch.pac.tmp", "Setup.dat.tmp"},
       "F data.pac;\r\nF DATA.PAC;\r\nF patch.pac;\r\n"},
      {"the same name, rolled back",
       {"data.pac", "patch.pac", "data.pac", ""},
       "patch.pac",
       {"data.pac.tmp", "patch.pac.tmp", "Setup.dat.tmp"},
       ""},
  };
  for (const RepeatedNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : kPackNames) {
      test::WriteBytes(Installed(name), std::string("old ") + name);
    }
    test::WriteBytes(Installed("Setup.dat"), "F larkvane.exe;\r\n");
    test::FakePlatform fake;
    fake.system.source_folder = scene_.shipped_folder();
    if (c.refused != nullptr) {
      fake.files.FailNth(FileOp::Replace, 1, c.refused, FailureKind::Denied);
    }
    ProgramState state = state_;
    state.packs = c.packs;
    EXPECT_EQ(RunUpdate(fake.platform(), state),
              c.refused == nullptr ? RunOutcome::Updated : RunOutcome::Failed);

    Names staged;
    for (const std::string& name : c.staged) staged.push_back(Installed(name));
    EXPECT_EQ(fake.files.PathsOf(FileOp::Create), staged);
    if (c.refused == nullptr) {
      EXPECT_EQ(fake.ui.notices(),
                (std::vector<RecordedNotice>{{NoticeKind::Plain, kCaption, kFinished}}));
      for (const std::string& name : c.staged) {
        const std::string pack = name.substr(0, name.size() - 4);
        if (pack != "Setup.dat") {
          EXPECT_TRUE(IsNew(pack)) << pack;
        }
      }
    } else {
      EXPECT_EQ(fake.ui.notices(),
                (std::vector<RecordedNotice>{Warning(kCannotCreate), Warning(kCopyFailed)}));
      for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
    }
    EXPECT_EQ(InstalledBytes("Setup.dat"), std::string("F larkvane.exe;\r\n") + c.added);
    ExpectOnlyTheGameFiles();
  }
}

TEST_F(RunUpdateTest, UnregisteredAndCurrentGamesAreUpdatedWithoutTouchingTheRecord) {
  for (UpdateMode mode : {UpdateMode::Unregistered, UpdateMode::AlreadyCurrent}) {
    SCOPED_TRACE(static_cast<int>(mode));
    state_.update_mode = mode;
    test::FakePlatform fake;
    fake.system.source_folder = scene_.shipped_folder();
    EXPECT_EQ(RunUpdate(fake.platform(), state_), RunOutcome::Updated);
    for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
    EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
    // Read, but never written.
    const Names opened = fake.files.PathsOf(FileOp::Open);
    EXPECT_NE(std::find(opened.begin(), opened.end(), Installed("Setup.dat")), opened.end());
    EXPECT_EQ(fake.files.PathsOf(FileOp::Create).size(), 3u);
    EXPECT_EQ(fake.ui.notices().back().text, kFinished);
  }
}

TEST_F(RunUpdateTest, MissingShippedPackChangesNothing) {
  ::unlink(scene_.Shipped("patch.pac").c_str());
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kSourceMissing)});
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_TRUE(fake_.disk.queried.empty());
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
}

TEST_F(RunUpdateTest, FreeSpaceMustHoldThePacksAndTheMargin) {
  std::uint64_t total = 0;
  for (const char* name : kPackNames)
    total += std::string("new contents of ").size() + std::string(name).size();
  const std::pair<std::optional<std::uint64_t>, const char*> cases[] = {
      {std::nullopt, kNoFreeSpaceAnswer.c_str()},
      {total + kSpaceMargin - 1, kNotEnoughSpace.c_str()},
      {total + kSpaceMargin, nullptr},
  };
  for (const auto& [free_bytes, text] : cases) {
    SCOPED_TRACE(text == nullptr ? "exactly enough" : text);
    test::FakePlatform fake;
    fake.system.source_folder = scene_.shipped_folder();
    fake.disk.free_bytes = free_bytes;
    EXPECT_EQ(RunUpdate(fake.platform(), state_),
              text == nullptr ? RunOutcome::Updated : RunOutcome::Failed);
    if (text != nullptr) {
      EXPECT_EQ(fake.ui.notices(), std::vector<RecordedNotice>{Warning(text)});
      for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
      // The record is made only after the space check.
      for (const std::string& path : fake.files.PathsOf(FileOp::Open)) {
        EXPECT_EQ(path.find("Setup.dat"), std::string::npos);
      }
    } else {
      EXPECT_TRUE(IsNew("patch.pac"));
    }
  }
}

TEST_F(RunUpdateTest, PacksOfFourGibibytesCountInFull) {
  // A sparse shipped pack 4 GiB longer than the 32-bit size would say.
  ASSERT_EQ(::truncate(scene_.Shipped("csv.pac").c_str(), (std::int64_t{1} << 32) + 1), 0);
  fake_.disk.free_bytes = kSpaceMargin + (std::uint64_t{1} << 32);
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kNotEnoughSpace)});
}

TEST_F(RunUpdateTest, EmptyPackListNeedsOnlyTheMargin) {
  state_.packs = {""};
  fake_.disk.free_bytes = kSpaceMargin;
  EXPECT_EQ(Run(), RunOutcome::Updated);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Plain, kCaption, kFinished}}));
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
}

TEST_F(RunUpdateTest, CopyFailureInTheSecondPackLeavesTheGameWhollyOld) {
  fake_.files.FailNth(FileOp::Write, 1, "data.pac");
  EXPECT_EQ(Run(), RunOutcome::Failed);
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kWriteFailed), Warning(kCopyFailed)}));
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Replace).empty());
  ExpectOnlyTheGameFiles();
}

// A game left running holds a pack: found out before anything is written.
TEST_F(RunUpdateTest, PackThatCannotBeReplacedStopsTheRunBeforeAnyWrite) {
  fake_.files.FailNth(FileOp::CanReplace, 1, "patch.pac");
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kCannotCreate), Warning(kCopyFailed)}));
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
  // Only the record was read, no shipped pack.
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Read), Names{Installed("Setup.dat")});
  ExpectOnlyTheGameFiles();
}

// The third pack cannot be put in place: the two before it and the record are put back.
TEST_F(RunUpdateTest, FailedSwapPutsBackEveryFileAlreadySwapped) {
  fake_.files.FailNth(FileOp::Replace, 1, "patch.pac", FailureKind::Denied);
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kCannotCreate), Warning(kCopyFailed)}));
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  EXPECT_EQ(fake_.files.PathsOf(FileOp::MoveOver),
            (Names{Installed("data.pac"), Installed("csv.pac"), Installed("Setup.dat")}));
  ExpectOnlyTheGameFiles();
}

// A pack that was missing is removed again, so the game is as it was.
TEST_F(RunUpdateTest, FailedSwapRemovesAPackThatWasNotThereBefore) {
  ::unlink(Installed("csv.pac").c_str());
  fake_.files.FailNth(FileOp::Replace, 1, "data.pac", FailureKind::Denied);
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_FALSE(test::PathExists(Installed("csv.pac")));
  EXPECT_TRUE(IsOld("data.pac"));
  EXPECT_TRUE(IsOld("patch.pac"));
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  EXPECT_EQ(test::ListFolder(scene_.game_folder()), (Names{"Setup.dat", "data.pac", "patch.pac"}));
}

// Another run holds the folder: this one waits a moment, then stops as if it could not
// write the first pack, having read and written nothing in the game folder.
TEST_F(RunUpdateTest, FolderHeldByAnotherRunIsLeftAlone) {
  PosixFiles other_run;
  const Result<std::unique_ptr<FolderHold>> held = other_run.HoldFolder(scene_.game_folder());
  ASSERT_TRUE(held);
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kCannotCreate), Warning(kCopyFailed)}));
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Hold).size(), std::size(kRetryWaitsMs) + 1);
  EXPECT_EQ(fake_.system.waits.size(), std::size(kRetryWaitsMs));
  // Why, for the debug output only: the waits, then the failure.
  const std::string busy = "busy (" + std::to_string(EWOULDBLOCK) + ")";
  EXPECT_EQ(fake_.ui.debug_failures(),
            (std::vector<std::string>{
                "hold " + scene_.game_folder() + ": busy, tried 9 times over 4550 ms, then " + busy,
                "hold " + scene_.game_folder() + ": " + busy}));
  for (const test::FileCall& call : fake_.files.calls()) {
    if (call.op != FileOp::Hold) {
      EXPECT_EQ(call.path.find(scene_.game_folder()), std::string::npos) << call.path;
    }
  }
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
}

// What a killed run left: staged files, a kept predecessor beside its pack, and a pack and a
// record that were moved aside and never replaced. The kept files are put back or removed,
// the staged ones removed, and the record's lines survive.
TEST_F(RunUpdateTest, LeftoversOfAnInterruptedRunAreClearedFirst) {
  test::WriteBytes(Installed("csv.pac.tmp"), "half a pack");
  test::WriteBytes(Installed("data.pac.old.tmp"), "an older data.pac");
  ASSERT_EQ(::rename(Installed("patch.pac").c_str(), Installed("patch.pac.old.tmp").c_str()), 0);
  ASSERT_EQ(::rename(Installed("Setup.dat").c_str(), Installed("Setup.dat.old.tmp").c_str()), 0);
  test::WriteBytes(Installed("Setup.dat.tmp"), "F half;");
  EXPECT_EQ(Run(), RunOutcome::Updated);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Plain, kCaption, kFinished}}));
  for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"),
            "F larkvane.exe;\r\nF csv.pac;\r\nF data.pac;\r\nF patch.pac;\r\n");
  ExpectOnlyTheGameFiles();
}

TEST_F(RunUpdateTest, RecordThatCannotBeSavedIsReported) {
  const RecordedNotice cannot_create{NoticeKind::Warning, Installed("Setup.dat"), kCannotCreate};
  struct Case {
    const char* what;
    FileOp op;
    std::string debug;  // the one debug line
  };
  const Case cases[] = {
      {"unreadable record", FileOp::Open, "open " + Installed("Setup.dat") + ": denied (0)"},
      {"record read short", FileOp::Read, "read " + Installed("Setup.dat") + ": denied (0)"},
      {"staged record not made", FileOp::Create,
       "create " + Installed("Setup.dat.tmp") + ": denied (0)"},
      {"record not replaced", FileOp::Replace, "put " + Installed("Setup.dat") + ": denied (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakePlatform fake;
    fake.system.source_folder = scene_.shipped_folder();
    fake.files.FailNth(c.op, 1, "Setup.dat", FailureKind::Denied);
    EXPECT_EQ(RunUpdate(fake.platform(), state_), RunOutcome::RecordNotUpdated);
    EXPECT_EQ(fake.ui.notices(),
              (std::vector<RecordedNotice>{cannot_create, Warning(kRecordFailed)}));
    EXPECT_EQ(fake.ui.debug_failures(), std::vector<std::string>{c.debug});
    for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
    EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
    ExpectOnlyTheGameFiles();
  }
}

TEST_F(RunUpdateTest, WriteFailureOfTheRecordIsReportedOnce) {
  fake_.files.FailNth(FileOp::Write, 1, "Setup.dat", FailureKind::NoSpace);
  EXPECT_EQ(Run(), RunOutcome::RecordNotUpdated);
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kRecordFailed)});
  EXPECT_EQ(fake_.ui.debug_failures(),
            std::vector<std::string>{"write " + Installed("Setup.dat.tmp") + ": no space (0)"});
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  ExpectOnlyTheGameFiles();
}

}  // namespace
}  // namespace update_patch
