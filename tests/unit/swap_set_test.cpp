// The write-then-replace protocol on real files of the Linux layer: what a swap keeps of the
// files it replaces, what it leaves, and what it refuses.
#include "swap/swap_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_system.h"
#include "support/fake_platform.h"
#include "support/swap_steps.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using Names = std::vector<std::string>;

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

class SwapSetTest : public ::testing::Test {
 protected:
  // Stages `bytes` for the target through the swap.
  void Stage(SwapSet& swap, const std::string& target, const std::string& bytes) {
    ASSERT_EQ(test::StageBytes(swap, target, bytes), StageEnd::Staged);
  }

  test::TempDir dir_;
  PosixFiles files_;
  test::StandInSystem system_;
};

// A pack that only its owner may read stays so; the owner and group of the old file pass to
// the new one, which the program (root in CI) would otherwise own.
TEST_F(SwapSetTest, ReplacedFileKeepsItsModeOwnerAndGroup) {
  struct Case {
    const char* what;
    mode_t mode;
    bool other_owner;
  };
  const Case cases[] = {
      {"0600", 0600, false},
      {"0640 of another owner", 0640, true},
      {"0755", 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pack = dir_ / "data.pac";
    test::WriteBytes(pack, "old");
    ASSERT_EQ(::chmod(pack.c_str(), c.mode), 0);
    if (c.other_owner) {
      if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
      ASSERT_EQ(::chown(pack.c_str(), 12345, 23456), 0);
    }
    const struct stat before = StatOf(pack);
    {
      SwapSet swap(files_, system_);
      // Already while it is written, so that its flush puts the identity on the disk too.
      struct stat staged {};
      ASSERT_EQ(swap.Stage(pack,
                           [&](OutputFile& file) {
                             staged = StatOf(pack + ".tmp");
                             const Status written = file.Write("new", 3);
                             return StageResult::OfWrite(written);
                           })
                    .end,
                StageEnd::Staged);
      EXPECT_EQ(staged.st_mode & 07777, c.mode);
      EXPECT_EQ(staged.st_uid, before.st_uid);
      EXPECT_EQ(staged.st_gid, before.st_gid);
      ASSERT_TRUE(swap.Put(pack));
      swap.Finish();
    }
    const struct stat after = StatOf(pack);
    EXPECT_EQ(test::ReadBytes(pack), "new");
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not swapped";
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(test::ListFolder(dir_.path()), Names{"data.pac"});
  }
}

// Until the set is final, each replaced file is kept; a rollback puts the very same file back.
TEST_F(SwapSetTest, RollBackPutsBackTheOldFilesThemselves) {
  const std::string first = dir_ / "csv.pac";
  const std::string second = dir_ / "data.pac";
  test::WriteBytes(first, "old csv");
  ASSERT_EQ(::chmod(first.c_str(), 0600), 0);
  const struct stat before = StatOf(first);
  {
    SwapSet swap(files_, system_);
    Stage(swap, first, "new csv");
    Stage(swap, second, "new data");
    ASSERT_TRUE(swap.Put(first));
    ASSERT_TRUE(swap.Put(second));
    EXPECT_EQ(test::ListFolder(dir_.path()), (Names{"csv.pac", "csv.pac.old.tmp", "data.pac"}));
    EXPECT_EQ(test::ReadBytes(first + ".old.tmp"), "old csv");
    swap.RollBack();
  }
  EXPECT_EQ(test::ListFolder(dir_.path()), Names{"csv.pac"});
  EXPECT_EQ(test::ReadBytes(first), "old csv");
  EXPECT_EQ(StatOf(first).st_ino, before.st_ino);
  EXPECT_EQ(StatOf(first).st_mode & 07777, 0600u);
}

// A set that ends without being made final is rolled back, and its staged files go.
// Its end does nothing that could fail but remove what is still staged: a set put in place in
// part is its owner's to finish or roll back, where a failure can be told. Left so, the put
// file keeps its predecessor beside it for the next run.
TEST_F(SwapSetTest, EndOfAnUnfinishedSetRemovesOnlyWhatIsStaged) {
  const std::string pack = dir_ / "patch.pac";
  test::WriteBytes(pack, "old");
  {
    SwapSet swap(files_, system_);
    Stage(swap, pack, "new");
    Stage(swap, dir_ / "csv.pac", "staged only");
    ASSERT_TRUE(swap.Put(pack));
  }
  EXPECT_EQ(test::ReadBytes(pack), "new");
  EXPECT_EQ(test::ReadBytes(pack + ".old.tmp"), "old");
  EXPECT_EQ(test::ListFolder(dir_.path()), (Names{"patch.pac", "patch.pac.old.tmp"}));
}

// Windows counts a file as read-only by its attribute alone; here any write permission will
// do, the owner's too, while a folder, a read-only file and a FIFO are refused (the contract,
// tests/contract/, holds what both layers share). Nothing may wait on a FIFO either.
TEST_F(SwapSetTest, WhatCannotBeReplaced) {
  test::WriteBytes(dir_ / "owner-writable", "x");
  ASSERT_EQ(::chmod((dir_ / "owner-writable").c_str(), 0200), 0);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
  const std::pair<const char*, bool> cases[] = {{"owner-writable", true}, {"fifo", false}};
  SwapSet swap(files_, system_);
  for (const auto& [name, can] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(swap.CanReplace(dir_ / name).ok(), can);
  }
}

// A put that fails for good leaves the target as it was and no staged or kept file: busy on
// every try, after every wait; denied, at once.
TEST_F(SwapSetTest, FailedPutLeavesNothing) {
  const std::vector<int> all_waits(std::begin(kRetryWaitsMs), std::end(kRetryWaitsMs));
  struct Case {
    FailureKind kind;
    int failures;
    std::vector<int> waits;
  };
  const Case cases[] = {
      {FailureKind::Busy, static_cast<int>(all_waits.size()) + 1, all_waits},
      {FailureKind::Denied, 1, {}},
      {FailureKind::Missing, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KindName(c.kind));
    test::TempDir dir;
    test::StandInSystem system;
    test::FaultyFiles faulty(files_);
    for (int attempt = 1; attempt <= c.failures; ++attempt) {
      faulty.FailNth(test::FileOp::Replace, attempt, "", c.kind);
    }
    const std::string pack = dir / "data.pac";
    test::WriteBytes(pack, "old");
    SwapSet swap(faulty, system);
    Stage(swap, pack, "new");
    const Status put = swap.Put(pack);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.kind(), c.kind);
    EXPECT_EQ(system.waits, c.waits);
    EXPECT_EQ(test::ReadBytes(pack), "old");
    EXPECT_EQ(test::ListFolder(dir.path()), Names{"data.pac"});
  }
}

// The waits grow, and together outlast a scanner that holds a fresh file for a second or two.
TEST(TryForAMomentTest, BusyIsTriedAgainWithGrowingWaitsAndOtherFailuresAreNot) {
  const std::vector<int> all_waits(std::begin(kRetryWaitsMs), std::end(kRetryWaitsMs));
  EXPECT_TRUE(std::is_sorted(all_waits.begin(), all_waits.end()));
  int total = 0;
  for (int wait : all_waits) total += wait;
  EXPECT_GE(total, 4000);
  struct Case {
    std::vector<FailureKind> answers;  // then ok
    std::vector<int> waits;
    bool ok;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{FailureKind::Busy, FailureKind::Busy}, {50, 100}, true},
      {{FailureKind::Busy, FailureKind::Denied}, {50}, false},
      {{FailureKind::Denied}, {}, false},
      {{FailureKind::Missing}, {}, false},
      {{FailureKind::NoSpace}, {}, false},
      {{FailureKind::Other}, {}, false},
  };
  for (const Case& c : cases) {
    test::StandInSystem system;
    std::size_t tries = 0;
    const Status status = TryForAMoment(system, [&]() -> Status {
      if (tries < c.answers.size()) return Failure{c.answers[tries++], 0};
      ++tries;
      return Status();
    });
    EXPECT_EQ(status.ok(), c.ok);
    EXPECT_EQ(system.waits, c.waits);
  }
}

// A replace that stopped half-way moved the old file to the kept name and could not move it
// back, so the next try found no target: the kept file is still that put's backup, which a
// rollback puts back and Finish removes.
TEST_F(SwapSetTest, ReplaceThatStoppedHalfWayKeepsItsBackup) {
  for (const bool roll_back : {true, false}) {
    SCOPED_TRACE(roll_back ? "rolled back" : "finished");
    test::TempDir dir;
    test::StandInSystem system;
    test::FaultyFiles faulty(files_);
    faulty.StopReplaceHalfWay(1);
    const std::string pack = dir / "data.pac";
    test::WriteBytes(pack, "old");
    {
      SwapSet swap(faulty, system);
      Stage(swap, pack, "new");
      ASSERT_TRUE(swap.Put(pack));
      EXPECT_EQ(system.waits, std::vector<int>{kRetryWaitsMs[0]});
      EXPECT_EQ(test::ReadBytes(pack + ".old.tmp"), "old");
      if (roll_back) {
        swap.RollBack();
      } else {
        swap.Finish();
      }
    }
    EXPECT_EQ(test::ReadBytes(pack), roll_back ? "old" : "new");
    EXPECT_EQ(test::ListFolder(dir.path()), Names{"data.pac"});
  }
}

// Each file put in place, or put back, is made durable before the next step, and the kept
// files are removed only after the last one: a power loss can then lose no put that a later
// step relied on.
TEST_F(SwapSetTest, EachPutIsDurableBeforeTheNextStep) {
  struct Case {
    const char* what;
    bool roll_back;
    Names calls;  // op and path below the folder
  };
  const Case cases[] = {
      {"finished",
       false,
       {"replace csv.pac", "durable csv.pac", "replace data.pac", "durable data.pac",
        "remove csv.pac.old.tmp"}},
      {"rolled back",
       true,
       {"replace csv.pac", "durable csv.pac", "replace data.pac", "durable data.pac",
        "remove data.pac", "move-over csv.pac", "durable csv.pac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::FaultyFiles faulty(files_);
    // data.pac is new to the folder: created, not replaced.
    test::WriteBytes(dir / "csv.pac", "old");
    {
      SwapSet swap(faulty, system_);
      Stage(swap, dir / "csv.pac", "new csv");
      Stage(swap, dir / "data.pac", "new data");
      ASSERT_TRUE(swap.Put(dir / "csv.pac"));
      ASSERT_TRUE(swap.Put(dir / "data.pac"));
      if (c.roll_back) {
        swap.RollBack();
      } else {
        swap.Finish();
      }
    }
    Names calls;
    for (const test::FileCall& call : faulty.calls()) {
      const char* op = call.op == test::FileOp::Replace       ? "replace "
                       : call.op == test::FileOp::MakeDurable ? "durable "
                       : call.op == test::FileOp::Remove      ? "remove "
                       : call.op == test::FileOp::MoveOver    ? "move-over "
                                                              : nullptr;
      if (op != nullptr) calls.push_back(op + call.path.substr(dir.path().size() + 1));
    }
    EXPECT_EQ(calls, c.calls);
  }
}

struct LeftoverCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> before;  // name, bytes
  std::vector<std::pair<std::string, std::string>> after;
};

TEST_F(SwapSetTest, LeftoversAreClearedAndAMissingTargetIsPutBack) {
  const LeftoverCase cases[] = {
      {"nothing left", {{"data.pac", "d"}}, {{"data.pac", "d"}}},
      {"a staged file", {{"data.pac", "d"}, {"data.pac.tmp", "half"}}, {{"data.pac", "d"}}},
      {"a kept file beside its target",
       {{"data.pac", "new"}, {"data.pac.old.tmp", "old"}},
       {{"data.pac", "new"}}},
      {"a kept file whose target is missing",
       {{"data.pac.old.tmp", "old"}, {"data.pac.tmp", "new"}},
       {{"data.pac", "old"}}},
      {"names of other files are left alone",
       {{"data.pac", "d"}, {"data.pac.bak", "b"}, {"other.tmp", "o"}},
       {{"data.pac", "d"}, {"data.pac.bak", "b"}, {"other.tmp", "o"}}},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    for (const auto& [name, bytes] : c.before) test::WriteBytes(dir / name, bytes);
    test::FaultyFiles faulty(files_);
    ClearLeftovers(faulty, {dir / "data.pac", dir / "Setup.dat"});
    // A kept file put back is made durable at once.
    const std::vector<test::FileCall>& calls = faulty.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op != test::FileOp::MoveOver) continue;
      ASSERT_LT(i + 1, calls.size());
      EXPECT_EQ(calls[i + 1].op, test::FileOp::MakeDurable);
      EXPECT_EQ(calls[i + 1].path, calls[i].path);
    }
    Names expected;
    for (const auto& [name, bytes] : c.after) {
      expected.push_back(name);
      EXPECT_EQ(test::ReadBytes(dir / name), bytes) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::ListFolder(dir.path()), expected);
  }
}

// A hold is a lock on the folder itself and leaves no file in it (one hold at a time is the
// contract's).
TEST_F(SwapSetTest, FolderHoldLeavesNoFile) {
  Result<std::unique_ptr<FolderHold>> hold = files_.HoldFolder(dir_.path());
  ASSERT_TRUE(hold);
  EXPECT_TRUE(test::ListFolder(dir_.path()).empty());
}

// Sleeps for real, and keeps what it waited.
class RecordingPosixSystem : public PosixSystem {
 public:
  RecordingPosixSystem() : PosixSystem([](const char*) -> const char* { return nullptr; }) {}
  std::vector<int> waits;
  void Wait(int milliseconds) override {
    waits.push_back(milliseconds);
    PosixSystem::Wait(milliseconds);
  }
};

// Another process holds the folder for a second, as a run that is finishing does: the hold is
// tried again, with the real clock, until it is let go.
TEST(SwapSetHoldTest, FolderHeldForASecondIsTakenOnceLetGo) {
  test::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    const bool held = folder >= 0 && ::flock(folder, LOCK_EX) == 0;
    const char byte = held ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
    timespec second{1, 0};
    while (::nanosleep(&second, &second) != 0) {
    }
    ::_exit(held ? 0 : 1);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');

  PosixFiles files;
  RecordingPosixSystem system;
  std::unique_ptr<FolderHold> hold;
  const Status held = TryForAMoment(system, [&] {
    Result<std::unique_ptr<FolderHold>> taken = files.HoldFolder(dir.path());
    hold = taken.Take();
    return taken.status();
  });
  EXPECT_TRUE(held);
  EXPECT_NE(hold, nullptr);
  EXPECT_FALSE(system.waits.empty()) << "held without waiting for the other process";
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace update_patch
