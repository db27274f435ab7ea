#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>

#include "base/paths.h"
#include "packs/seal_check.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"
#include "support/scene.h"
#include "support/temp_dir.h"
#include "swap/swap_set.h"
#include "update/copy_pack.h"
#include "update/run_update.h"

namespace update_patch {
namespace {

using test::DigestStep;
using test::FileOp;
using test::RecordedNotice;
using Names = std::vector<std::string>;
using namespace test::expected;

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    scene_.Place(fake_.system);
    state_.texts.caption = kCaption;
    state_.install_folder = scene_.game_folder();
    state_.packs = OwnPackList();
    state_.update_mode = UpdateMode::NeedsUpdate;
    for (const char* name : kPackNames) {
      test::WriteBytes(Installed(name), std::string("old ") + name);
      test::WriteBytes(scene_.Shipped(name), std::string("new contents of ") + name);
    }
    test::WriteBytes(Installed("Setup.dat"), "F larkvane.exe;\r\n");
  }

  std::string Installed(const std::string& name) const { return scene_.Game(name); }
  std::string InstalledBytes(const std::string& name) const {
    return test::ReadBytes(Installed(name));
  }
  bool IsNew(const std::string& name) const {
    return InstalledBytes(name) == "new contents of " + name;
  }
  bool IsOld(const std::string& name) const { return InstalledBytes(name) == "old " + name; }
  // No temporary file was left in the game folder.
  void ExpectOnlyTheGameFiles() const {
    EXPECT_EQ(test::ListFolder(scene_.game_folder()),
              (Names{"Setup.dat", "csv.pac", "data.pac", "patch.pac"}));
  }
  // Stages the pack and puts it in place, as a run does with each pack.
  bool Copy(const std::string& name) {
    SwapSet swap(fake_.files, fake_.system);
    if (!CopyPackFile(fake_.platform(), kCaption, swap, Installed(name), scene_.Shipped(name))) {
      return false;
    }
    const bool put = swap.Put(Installed(name)).ok();
    swap.Finish();
    return put;
  }
  UpdateResult Run() { return RunUpdate(fake_.platform(), state_); }

  test::Scene scene_;
  test::FakePlatform fake_;
  ProgramState state_;
};

TEST_F(UpdateTest, CopyReadsInWholeBuffersIntoTheStagedFile) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {65532, 1}, {65533, 2}, {200000, 4}};
  for (const auto& [size, reads] : cases) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    test::WriteBytes(scene_.Shipped("data.pac"), bytes);
    test::FakePlatform fake;
    fake.files.SetCopyChunkSize(65532);
    {
      SwapSet swap(fake.files, fake.system);
      EXPECT_TRUE(CopyPackFile(fake.platform(), kCaption, swap, Installed("data.pac"),
                               scene_.Shipped("data.pac")));
      // Staged whole beside the pack, which is not touched until the swap.
      EXPECT_EQ(test::ReadBytes(Installed("data.pac.tmp")), bytes);
      EXPECT_TRUE(IsOld("data.pac"));
    }
    EXPECT_EQ(fake.files.PathsOf(FileOp::Read).size(), reads);
    EXPECT_EQ(fake.ui.progress.size(), reads);
    if (reads > 0) {
      EXPECT_EQ(fake.ui.progress.back().copied, size);
      EXPECT_EQ(fake.ui.progress.back().total, size);
      EXPECT_EQ(fake.ui.progress.back().destination, Installed("data.pac"));
    }
    EXPECT_TRUE(fake.ui.notices().empty());
    EXPECT_EQ(fake.files.open_files, 0);
    // A staged file that was never put in place goes with the swap.
    EXPECT_TRUE(IsOld("data.pac"));
    ExpectOnlyTheGameFiles();
  }
}

TEST_F(UpdateTest, CopyCreatesAMissingDestination) {
  ::unlink(Installed("csv.pac").c_str());
  EXPECT_TRUE(Copy("csv.pac"));
  EXPECT_TRUE(IsNew("csv.pac"));
  ExpectOnlyTheGameFiles();
}

struct CopyFault {
  const char* what;
  FileOp op;
  int nth;
  const char* path_part;
  FailureKind kind;
  std::string text;
  // The debug line: the call, and whether it names the staged file or the shipped pack.
  const char* call;
  bool on_staged;
};

// Each failure shows its one warning and says in the debug output which call failed, on what
// and why: a full disk at a write, a flush or a close is "no space".
TEST_F(UpdateTest, FailedCopyLeavesThePackAsItWas) {
  const FailureKind busy = FailureKind::Busy;
  const FailureKind full = FailureKind::NoSpace;
  const CopyFault faults[] = {
      {"source open", FileOp::Open, 1, "shipped", busy, kCannotOpenSource, "open", false},
      {"staged file", FileOp::Create, 1, "", full, kCannotCreate, "create", true},
      {"source size", FileOp::Size, 1, "shipped", busy, kReadFailed, "size", false},
      {"first read", FileOp::Read, 1, "", busy, kReadFailed, "read", false},
      {"second read", FileOp::Read, 2, "", FailureKind::Other, kReadFailed, "read", false},
      {"first write", FileOp::Write, 1, "", full, kWriteFailed, "write", true},
      {"second write", FileOp::Write, 2, "", full, kWriteFailed, "write", true},
      {"last write", FileOp::Write, 3, "", full, kWriteFailed, "write", true},
      {"flush", FileOp::Flush, 1, "", full, kWriteFailed, "flush", true},
      {"close", FileOp::Close, 1, "", full, kWriteFailed, "close", true},
  };
  test::WriteBytes(scene_.Shipped("data.pac"), std::string(10, 'n'));
  for (const CopyFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    test::FakePlatform fake;
    fake.files.SetCopyChunkSize(4).FailNth(fault.op, fault.nth, fault.path_part, fault.kind);
    SwapSet swap(fake.files, fake.system);
    EXPECT_FALSE(CopyPackFile(fake.platform(), kCaption, swap, Installed("data.pac"),
                              scene_.Shipped("data.pac")));
    EXPECT_EQ(fake.ui.notices(), std::vector<RecordedNotice>{Warning(fault.text)});
    EXPECT_EQ(fake.ui.debug_failures(),
              std::vector<std::string>{
                  std::string(fault.call) + " " +
                  (fault.on_staged ? Installed("data.pac.tmp") : scene_.Shipped("data.pac")) +
                  ": " + Describe({fault.kind, 0})});
    EXPECT_TRUE(IsOld("data.pac"));
    EXPECT_EQ(fake.files.open_files, 0);
    ExpectOnlyTheGameFiles();
  }
}

TEST_F(UpdateTest, SourceThatEndsEarlyIsAReadFailure) {
  fake_.files.ReportSize("shipped", 1000);
  EXPECT_FALSE(Copy("csv.pac"));
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kReadFailed)});
  EXPECT_EQ(fake_.ui.debug_failures(),
            std::vector<std::string>{"read " + scene_.Shipped("csv.pac") + ": other (0)"});
  EXPECT_TRUE(IsOld("csv.pac"));
  ExpectOnlyTheGameFiles();
}

// A checked copy hashes a chunk while the next one is read, so it reads into the two halves of
// its buffer in turn; a chunk of 7 bytes makes thousands of turns.
TEST_F(UpdateTest, CheckedCopyHashesEveryByteWhileTheNextChunkIsRead) {
  std::string bytes(100003, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 7);
  test::WriteBytes(scene_.Shipped("data.pac"), bytes);
  SealedPack sealed;
  sealed.size = bytes.size();
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           sealed.sha256.data());
  SealedPack other = sealed;
  other.sha256[kSha256Size - 1] ^= 1;
  struct Case {
    const char* what;
    const SealedPack* sealed;
    bool hash_fails;
    const char* difference;  // none when the copy is staged
  };
  const Case cases[] = {
      {"the sealed bytes", &sealed, false, nullptr},
      {"another SHA-256", &other, false, "SHA-256 differs"},
      {"no SHA-256 to be had", &sealed, true, "SHA-256 cannot be computed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakePlatform fake;
    fake.files.SetCopyChunkSize(7);
    if (c.hash_fails) fake.digest.FailNth(DigestStep::CreateSha256, 1);
    SwapSet swap(fake.files, fake.system);
    SealCheck check(fake.digest, c.sealed);
    EXPECT_EQ(CopyPackFile(fake.platform(), kCaption, swap, Installed("data.pac"),
                           scene_.Shipped("data.pac"), &check),
              c.difference == nullptr);
    if (c.difference == nullptr) {
      EXPECT_TRUE(test::ReadBytes(Installed("data.pac.tmp")) == bytes);
      EXPECT_TRUE(fake.ui.debug_failures().empty());
    } else {
      EXPECT_FALSE(test::PathExists(Installed("data.pac.tmp")));
      EXPECT_EQ(
          fake.ui.debug_failures(),
          std::vector<std::string>{"seal " + scene_.Shipped("data.pac") + ": " + c.difference});
    }
    // The update run tells the player; the copy itself shows nothing of a seal.
    EXPECT_TRUE(fake.ui.notices().empty());
    EXPECT_EQ(fake.files.open_files, 0);
  }
}

TEST_F(UpdateTest, PathsThatDoNotFitAreNotUsed) {
  const std::string long_folder = scene_.game_folder() + std::string(kMaxPath, '/');
  SwapSet swap(fake_.files, fake_.system);
  EXPECT_FALSE(CanReplacePack(fake_.platform(), kCaption, swap, long_folder + "csv.pac"));
  EXPECT_FALSE(CopyPackFile(fake_.platform(), kCaption, swap, long_folder + "csv.pac",
                            scene_.Shipped("csv.pac")));
  EXPECT_FALSE(
      CopyPackFile(fake_.platform(), kCaption, swap, Installed("csv.pac"),
                   scene_.shipped_folder() + std::string(kModulePathSize, '/') + "csv.pac"));
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kCannotCreate), Warning(kCannotCreate),
                                         Warning(kCannotOpenSource)}));
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
}

TEST_F(UpdateTest, RegisteredGameIsUpdatedAndListed) {
  EXPECT_EQ(Run(), UpdateResult::Updated);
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

TEST_F(UpdateTest, RecordLinesAreAddedOnlyOnce) {
  test::WriteBytes(Installed("Setup.dat"), "F data.pac;\r\nF CSV.pac;\r\n");
  EXPECT_EQ(Run(), UpdateResult::Updated);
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
TEST_F(UpdateTest, PackNamedTwiceIsOneFile) {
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
              c.refused == nullptr ? UpdateResult::Updated : UpdateResult::Failed);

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

TEST_F(UpdateTest, UnregisteredAndCurrentGamesAreUpdatedWithoutTouchingTheRecord) {
  for (UpdateMode mode : {UpdateMode::Unregistered, UpdateMode::AlreadyCurrent}) {
    SCOPED_TRACE(static_cast<int>(mode));
    state_.update_mode = mode;
    test::FakePlatform fake;
    fake.system.source_folder = scene_.shipped_folder();
    EXPECT_EQ(RunUpdate(fake.platform(), state_), UpdateResult::Updated);
    for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
    EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
    // Read, but never written.
    const Names opened = fake.files.PathsOf(FileOp::Open);
    EXPECT_NE(std::find(opened.begin(), opened.end(), Installed("Setup.dat")), opened.end());
    EXPECT_EQ(fake.files.PathsOf(FileOp::Create).size(), 3u);
    EXPECT_EQ(fake.ui.notices().back().text, kFinished);
  }
}

TEST_F(UpdateTest, MissingShippedPackChangesNothing) {
  ::unlink(scene_.Shipped("patch.pac").c_str());
  EXPECT_EQ(Run(), UpdateResult::NotStarted);
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kSourceMissing)});
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_TRUE(fake_.disk.queried.empty());
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
}

TEST_F(UpdateTest, FreeSpaceMustHoldThePacksAndTheMargin) {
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
              text == nullptr ? UpdateResult::Updated : UpdateResult::NotStarted);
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

TEST_F(UpdateTest, PacksOfFourGibibytesCountInFull) {
  // A sparse shipped pack 4 GiB longer than the 32-bit size would say.
  ASSERT_EQ(::truncate(scene_.Shipped("csv.pac").c_str(), (std::int64_t{1} << 32) + 1), 0);
  fake_.disk.free_bytes = kSpaceMargin + (std::uint64_t{1} << 32);
  EXPECT_EQ(Run(), UpdateResult::NotStarted);
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kNotEnoughSpace)});
}

TEST_F(UpdateTest, EmptyPackListNeedsOnlyTheMargin) {
  state_.packs = {""};
  fake_.disk.free_bytes = kSpaceMargin;
  EXPECT_EQ(Run(), UpdateResult::Updated);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Plain, kCaption, kFinished}}));
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
}

TEST_F(UpdateTest, CopyFailureInTheSecondPackLeavesTheGameWhollyOld) {
  fake_.files.FailNth(FileOp::Write, 1, "data.pac");
  EXPECT_EQ(Run(), UpdateResult::Failed);
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kWriteFailed), Warning(kCopyFailed)}));
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Replace).empty());
  ExpectOnlyTheGameFiles();
}

// A game left running holds a pack: found out before anything is written.
TEST_F(UpdateTest, PackThatCannotBeReplacedStopsTheRunBeforeAnyWrite) {
  fake_.files.FailNth(FileOp::CanReplace, 1, "patch.pac");
  EXPECT_EQ(Run(), UpdateResult::Failed);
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
TEST_F(UpdateTest, FailedSwapPutsBackEveryFileAlreadySwapped) {
  fake_.files.FailNth(FileOp::Replace, 1, "patch.pac", FailureKind::Denied);
  EXPECT_EQ(Run(), UpdateResult::Failed);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kCannotCreate), Warning(kCopyFailed)}));
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  EXPECT_EQ(fake_.files.PathsOf(FileOp::MoveOver),
            (Names{Installed("data.pac"), Installed("csv.pac"), Installed("Setup.dat")}));
  ExpectOnlyTheGameFiles();
}

// A pack that was missing is removed again, so the game is as it was.
TEST_F(UpdateTest, FailedSwapRemovesAPackThatWasNotThereBefore) {
  ::unlink(Installed("csv.pac").c_str());
  fake_.files.FailNth(FileOp::Replace, 1, "data.pac", FailureKind::Denied);
  EXPECT_EQ(Run(), UpdateResult::Failed);
  EXPECT_FALSE(test::PathExists(Installed("csv.pac")));
  EXPECT_TRUE(IsOld("data.pac"));
  EXPECT_TRUE(IsOld("patch.pac"));
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  EXPECT_EQ(test::ListFolder(scene_.game_folder()), (Names{"Setup.dat", "data.pac", "patch.pac"}));
}

// Another run holds the folder: this one waits a moment, then stops as if it could not
// write the first pack, having read and written nothing in the game folder.
TEST_F(UpdateTest, FolderHeldByAnotherRunIsLeftAlone) {
  PosixFiles other_run;
  const Result<std::unique_ptr<FolderHold>> held = other_run.HoldFolder(scene_.game_folder());
  ASSERT_TRUE(held);
  EXPECT_EQ(Run(), UpdateResult::Failed);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kCannotCreate), Warning(kCopyFailed)}));
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Hold).size(), std::size(kRetryWaitsMs) + 1);
  EXPECT_EQ(fake_.system.waits.size(), std::size(kRetryWaitsMs));
  // Why, for the debug output only.
  EXPECT_EQ(fake_.ui.debug_failures(),
            (std::vector<std::string>{"hold " + scene_.game_folder() + ": busy (" +
                                      std::to_string(EWOULDBLOCK) + ")"}));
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
TEST_F(UpdateTest, LeftoversOfAnInterruptedRunAreClearedFirst) {
  test::WriteBytes(Installed("csv.pac.tmp"), "half a pack");
  test::WriteBytes(Installed("data.pac.old.tmp"), "an older data.pac");
  ASSERT_EQ(::rename(Installed("patch.pac").c_str(), Installed("patch.pac.old.tmp").c_str()), 0);
  ASSERT_EQ(::rename(Installed("Setup.dat").c_str(), Installed("Setup.dat.old.tmp").c_str()), 0);
  test::WriteBytes(Installed("Setup.dat.tmp"), "F half;");
  EXPECT_EQ(Run(), UpdateResult::Updated);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Plain, kCaption, kFinished}}));
  for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"),
            "F larkvane.exe;\r\nF csv.pac;\r\nF data.pac;\r\nF patch.pac;\r\n");
  ExpectOnlyTheGameFiles();
}

TEST_F(UpdateTest, RecordThatCannotBeSavedIsReported) {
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
    EXPECT_EQ(RunUpdate(fake.platform(), state_), UpdateResult::RecordNotUpdated);
    EXPECT_EQ(fake.ui.notices(),
              (std::vector<RecordedNotice>{cannot_create, Warning(kRecordFailed)}));
    EXPECT_EQ(fake.ui.debug_failures(), std::vector<std::string>{c.debug});
    for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
    EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
    ExpectOnlyTheGameFiles();
  }
}

TEST_F(UpdateTest, WriteFailureOfTheRecordIsReportedOnce) {
  fake_.files.FailNth(FileOp::Write, 1, "Setup.dat", FailureKind::NoSpace);
  EXPECT_EQ(Run(), UpdateResult::RecordNotUpdated);
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kRecordFailed)});
  EXPECT_EQ(fake_.ui.debug_failures(),
            std::vector<std::string>{"write " + Installed("Setup.dat.tmp") + ": no space (0)"});
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  ExpectOnlyTheGameFiles();
}

}  // namespace
}  // namespace update_patch
