// The ways a program built with deltas makes a pack (update/make_pack.cpp): the full pack, the
// installed pack left as it is, a delta from it, or none, each checked before the first byte
// is written and against the seal as it is written, and what each failure leaves and tells.
#include "update/make_pack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include "packs/compare_packs.h"
#include "support/native_deltas.h"
#include "support/pack_bytes.h"
#include "unit/update_fixture.h"

namespace update_patch {
namespace {

using test::FileOp;
using test::Names;
using test::RecordedNotice;
using namespace test::expected;

constexpr char kRecordAfter[] = "F larkvane.exe;\r\nF csv.pac;\r\nF data.pac;\r\nF patch.pac;\r\n";

// data.pac ships as two deltas, from each of two earlier releases, and not whole; the other two
// packs ship whole. The game has the first earlier data.pac installed.
class MakePackTest : public test::UpdateFixture {
 protected:
  MakePackTest() {
    new_ = test::PackBytes(300000, 'n');
    // A block changed in one, a block cut out and another put in in the other.
    earlier_[0] = new_;
    earlier_[0].replace(1000, 700, std::string(700, 'x'));
    earlier_[1] = new_.substr(0, 50000) + std::string(4000, 'y') + new_.substr(60000);
    ::unlink(scene_.Shipped("data.pac").c_str());
    state_.seal.emplace();
    for (const char* name : kPackNames) {
      const std::string bytes =
          name == std::string("data.pac") ? new_ : test::ReadBytes(scene_.Shipped(name));
      state_.seal->packs.push_back(test::SealOf(bytes));
    }
    for (const std::string& earlier : earlier_) {
      const std::string delta = test::XdeltaOf(earlier, new_);
      if (delta.empty()) ADD_FAILURE() << "xdelta3 made no delta";
      state_.seal->deltas.push_back(test::DeltaEntry(1, "data.pac", earlier, delta));
      test::WriteBytes(scene_.Shipped(state_.seal->deltas.back().name), delta);
    }
    Install(earlier_[0]);
  }

  void Install(const std::string& bytes) { test::WriteBytes(Installed("data.pac"), bytes); }
  std::string DeltaPath(std::size_t n) const { return scene_.Shipped(state_.seal->deltas[n].name); }
  // A run on fakes of the case's own, for a case run more than once.
  RunOutcome RunOn(test::FakePlatform& fake) {
    scene_.Place(fake.system);
    return RunUpdate(fake.platform(), state_);
  }
  bool AllNew() const {
    return InstalledBytes("csv.pac") == "new contents of csv.pac" &&
           InstalledBytes("data.pac") == new_ &&
           InstalledBytes("patch.pac") == "new contents of patch.pac";
  }
  // What the run may read and write besides the game folder's own files: nothing in the game
  // folder but them, nothing beside the program changed.
  void ExpectTheGameUnchanged(const std::string& data_pac) const {
    EXPECT_TRUE(IsOld("csv.pac"));
    EXPECT_EQ(InstalledBytes("data.pac"), data_pac);
    EXPECT_TRUE(IsOld("patch.pac"));
    EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
    ExpectOnlyTheGameFiles();
  }

  std::string new_;
  std::array<std::string, 2> earlier_;
};

TEST_F(MakePackTest, EachEarlierReleaseIsUpdatedByItsDelta) {
  for (std::size_t n = 0; n < earlier_.size(); ++n) {
    SCOPED_TRACE(n);
    for (const char* name : {"csv.pac", "patch.pac"}) {
      test::WriteBytes(Installed(name), std::string("old ") + name);
    }
    test::WriteBytes(Installed("Setup.dat"), "F larkvane.exe;\r\n");
    Install(earlier_[n]);
    test::FakePlatform fake;
    EXPECT_EQ(RunOn(fake), RunOutcome::Updated);
    EXPECT_TRUE(AllNew());
    EXPECT_EQ(InstalledBytes("Setup.dat"), kRecordAfter);
    EXPECT_EQ(fake.ui.notices(),
              (std::vector<RecordedNotice>{{NoticeKind::Plain, kCaption, kFinished}}));
    EXPECT_TRUE(fake.ui.debug_failures().empty());
    // The new pack is made beside the installed one and swapped in as a copy is.
    EXPECT_EQ(fake.files.PathsOf(FileOp::Create),
              (Names{Installed("csv.pac.tmp"), Installed("data.pac.tmp"),
                     Installed("patch.pac.tmp"), Installed("Setup.dat.tmp")}));
    // The progress shows the pack being written, up to the new pack's size.
    EXPECT_EQ(fake.ui.progress.back().destination, Installed("patch.pac"));
    bool made = false;
    for (const auto& progress : fake.ui.progress) {
      made = made || (progress.destination == Installed("data.pac") &&
                      progress.copied == new_.size() && progress.total == new_.size());
    }
    EXPECT_TRUE(made);
    EXPECT_EQ(fake.files.open_files, 0);
    ExpectOnlyTheGameFiles();
  }
}

// The free space asked for is the new packs' sizes, the sealed one's where it is not shipped.
TEST_F(MakePackTest, FreeSpaceCountsTheSealedSizeOfAPackNotShipped) {
  const std::uint64_t needed = std::string("new contents of csv.pac").size() + new_.size() +
                               std::string("new contents of patch.pac").size() + kSpaceMargin;
  for (const std::uint64_t free : {needed - 1, needed}) {
    SCOPED_TRACE(free);
    test::FakePlatform fake;
    fake.disk.free_bytes = free;
    EXPECT_EQ(RunOn(fake), free < needed ? RunOutcome::Failed : RunOutcome::Updated);
  }
}

TEST_F(MakePackTest, InstalledPackThatIsAlreadyNewIsLeftAsItIs) {
  Install(new_);
  EXPECT_EQ(Run(), RunOutcome::Updated);
  EXPECT_TRUE(AllNew());
  EXPECT_EQ(InstalledBytes("Setup.dat"), kRecordAfter);
  for (const FileOp op : {FileOp::Create, FileOp::Replace}) {
    for (const std::string& path : fake_.files.PathsOf(op)) {
      EXPECT_EQ(path.find("data.pac"), std::string::npos) << path;
    }
  }
  ExpectOnlyTheGameFiles();
}

// A pack the player changed has no delta, and the full pack is not there: nothing is written,
// and the warning says to take the full packs. With the full pack there, it is copied.
TEST_F(MakePackTest, ModifiedInstallIsNeverWritten) {
  std::string modified = earlier_[0];
  modified[123456] ^= 0x20;
  Install(modified);
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kNoDelta)});
  EXPECT_EQ(fake_.ui.debug_failures(),
            std::vector<std::string>{"no delta " + Installed("data.pac") + ": size " +
                                     std::to_string(modified.size()) + ", SHA-256 " +
                                     Hex(test::SealOf(modified).sha256)});
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
  ExpectTheGameUnchanged(modified);

  test::WriteBytes(scene_.Shipped("data.pac"), new_);
  test::FakePlatform fake;
  EXPECT_EQ(RunOn(fake), RunOutcome::Updated);
  EXPECT_TRUE(AllNew());
}

TEST_F(MakePackTest, NothingToMakeAPackFromStopsBeforeAnyWrite) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string debug;  // after the installed path
  };
  const std::string found = ": size " + std::to_string(earlier_[0].size()) + ", SHA-256 " +
                            Hex(test::SealOf(earlier_[0]).sha256);
  const Case cases[] = {
      {"the pack is not installed", [&] { ::unlink(Installed("data.pac").c_str()); },
       ": not installed"},
      {"its delta is not beside the program", [&] { ::unlink(DeltaPath(0).c_str()); },
       found + "; its delta is not beside the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install(earlier_[0]);
    test::WriteBytes(DeltaPath(0), test::XdeltaOf(earlier_[0], new_));
    c.arrange();
    const std::string before =
        test::PathExists(Installed("data.pac")) ? InstalledBytes("data.pac") : "";
    test::FakePlatform fake;
    EXPECT_EQ(RunOn(fake), RunOutcome::Failed);
    EXPECT_EQ(fake.ui.notices(), std::vector<RecordedNotice>{Warning(kNoDelta)});
    EXPECT_EQ(fake.ui.debug_failures(),
              std::vector<std::string>{"no delta " + Installed("data.pac") + c.debug});
    EXPECT_TRUE(fake.files.PathsOf(FileOp::Create).empty());
  }
}

// A delta damaged in the download, or the installed pack failing to be read, fails before any
// pack is put in place: the game keeps every byte and nothing is left beside it.
TEST_F(MakePackTest, BrokenDeltaOrUnreadableBaseLeavesTheGameAsItWas) {
  const std::string delta = test::ReadBytes(DeltaPath(0));
  std::string flipped = delta;
  flipped[flipped.size() - 3] ^= 0x01;
  struct Case {
    const char* what;
    std::string delta;  // what lies beside the program as the delta
    std::function<void(test::FakePlatform&)> fault;
    std::vector<RecordedNotice> notices;
    std::string debug_start;
  };
  const std::string at_delta = DeltaPath(0) + ": ";
  const Case cases[] = {
      {"a byte flipped", flipped, nullptr, {Warning(kCopyFailed)}, ""},
      {"cut short",
       delta.substr(0, delta.size() - 1),
       nullptr,
       {Warning(kCopyFailed)},
       "seal " + at_delta + "size " + std::to_string(delta.size() - 1)},
      {"the delta of another base",
       test::XdeltaOf(earlier_[1], new_).substr(0, delta.size()),
       nullptr,
       {Warning(kCopyFailed)},
       ""},
      {"the installed pack unreadable while it is checked",
       delta,
       [&](test::FakePlatform& fake) {
         fake.files.FailNth(FileOp::Read, 1, "game/data.pac", FailureKind::Other);
       },
       {Warning(kReadFailed), Warning(kCopyFailed)},
       "read " + Installed("data.pac") + ": other (0)"},
      {"the installed pack unreadable while the delta is applied",
       delta,
       [&](test::FakePlatform& fake) {
         fake.files.SetCopyChunkSize(1 << 20);
         // The check reads it whole in one chunk; the delta's first copy from it comes next.
         fake.files.FailNth(FileOp::Read, 2, "game/data.pac", FailureKind::Other);
       },
       {Warning(kReadFailed), Warning(kCopyFailed)},
       "read " + Installed("data.pac") + ": other (0)"},
      {"the delta unopenable",
       delta,
       [&](test::FakePlatform& fake) {
         fake.files.FailNth(FileOp::Open, 1, ".vcdiff", FailureKind::Denied);
       },
       {Warning(kCannotOpenSource), Warning(kCopyFailed)},
       "open " + at_delta + "denied (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(DeltaPath(0), c.delta);
    test::FakePlatform fake;
    if (c.fault) c.fault(fake);
    EXPECT_EQ(RunOn(fake), RunOutcome::Failed);
    EXPECT_EQ(fake.ui.notices(), c.notices);
    ASSERT_EQ(fake.ui.debug_failures().size(), 1u);
    EXPECT_EQ(fake.ui.debug_failures()[0].substr(0, c.debug_start.size()), c.debug_start);
    EXPECT_TRUE(fake.files.PathsOf(FileOp::Replace).empty());
    EXPECT_EQ(fake.files.open_files, 0);
    ExpectTheGameUnchanged(earlier_[0]);
  }
}

// Without the full pack, the comparison takes the seal's size and SHA-1 for it; with the full
// pack there, it compares the two copies as ever.
TEST_F(MakePackTest, ComparisonWithoutTheFullPackTakesTheSeal) {
  for (const char* name : {"csv.pac", "patch.pac"}) {
    test::WriteBytes(Installed(name), test::ReadBytes(scene_.Shipped(name)));
  }
  struct Case {
    const char* what;
    std::string installed;
    bool full_beside;
    UpdateMode expected;
  };
  std::string one_off = new_;
  one_off[7] ^= 1;
  const Case cases[] = {
      {"the new pack", new_, false, UpdateMode::AlreadyCurrent},
      {"an earlier one", earlier_[0], false, UpdateMode::NeedsUpdate},
      {"one byte off", one_off, false, UpdateMode::NeedsUpdate},
      {"the new pack, the full one beside", new_, true, UpdateMode::AlreadyCurrent},
      {"one byte off, the full one beside", one_off, true, UpdateMode::NeedsUpdate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install(c.installed);
    if (c.full_beside) {
      test::WriteBytes(scene_.Shipped("data.pac"), new_);
    } else {
      ::unlink(scene_.Shipped("data.pac").c_str());
    }
    test::FakePlatform fake;
    scene_.Place(fake.system);
    EXPECT_EQ(ComparePacks(fake.platform(), state_), c.expected);
  }
}

// A program without deltas is as before: a pack missing beside it stops the update.
TEST_F(MakePackTest, ProgramWithoutDeltasNeedsEveryFullPack) {
  state_.seal->deltas.clear();
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kSourceMissing)});
  ExpectTheGameUnchanged(earlier_[0]);
}

}  // namespace
}  // namespace update_patch
