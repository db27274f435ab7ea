#include "packs/compare_packs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/paths.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"
#include "support/scene.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using test::DigestStep;
using test::FileOp;
using test::expected::kPackNames;
using test::expected::OwnPackList;

class ComparePacksTest : public ::testing::Test {
 protected:
  ComparePacksTest() {
    scene_.Place(fake_.system);
    state_.install_folder = scene_.game_folder();
    state_.packs = OwnPackList();
  }

  // Every pack the same in both folders.
  void InstallCurrentPacks() {
    for (const char* name : kPackNames) {
      const std::string bytes = std::string("contents of ") + name;
      scene_.Install(name, bytes);
      scene_.Ship(name, bytes);
    }
  }
  UpdateMode Compare() { return ComparePacks(fake_.platform(), state_); }

  test::Scene scene_;
  test::FakePlatform fake_;
  ProgramState state_;
};

TEST_F(ComparePacksTest, EmptyListIsCurrentWithoutTouchingAnyFile) {
  state_.packs = {""};
  EXPECT_EQ(Compare(), UpdateMode::AlreadyCurrent);
  EXPECT_TRUE(fake_.files.calls().empty());
}

TEST_F(ComparePacksTest, EqualPacksAreCurrent) {
  InstallCurrentPacks();
  EXPECT_EQ(Compare(), UpdateMode::AlreadyCurrent);
  EXPECT_EQ(fake_.files.open_files, 0);
  EXPECT_EQ(fake_.digest.hashes_alive, 0);
}

// The installed copy's progress is shown as it is read, chunk by chunk up to its size; the
// shipped copy, read beside it, is not.
TEST_F(ComparePacksTest, TheComparisonShowsHowFarItReadTheInstalledCopies) {
  state_.packs = {"data.pac", "patch.pac", ""};
  scene_.Install("data.pac", std::string(10, 'd'));
  scene_.Ship("data.pac", std::string(10, 'd'));
  scene_.Install("patch.pac", "p");
  scene_.Ship("patch.pac", "p");
  fake_.files.SetDigestChunkSize(4);
  EXPECT_EQ(Compare(), UpdateMode::AlreadyCurrent);
  std::vector<std::string> shown;
  for (const test::StandInUi::Progress& step : fake_.ui.compared) {
    shown.push_back(step.destination + " " + std::to_string(step.copied) + "/" +
                    std::to_string(step.total));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                       scene_.Game("data.pac") + " 4/10", scene_.Game("data.pac") + " 8/10",
                       scene_.Game("data.pac") + " 10/10", scene_.Game("patch.pac") + " 1/1"}));
  EXPECT_TRUE(fake_.ui.progress.empty());
}

TEST_F(ComparePacksTest, EmptyCopiesAreEqual) {
  state_.packs = {"empty.pac", "data.pac", ""};
  scene_.Install("empty.pac", "");
  scene_.Ship("empty.pac", "");
  scene_.Install("data.pac", "new");
  scene_.Ship("data.pac", "old");
  // The empty pair passes, so the next name is compared and differs.
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Exists).size(), 2u);
}

TEST_F(ComparePacksTest, OneDifferingByteAnywhereNeedsUpdate) {
  const std::string original(10000, 'p');
  for (std::size_t position : {std::size_t{0}, original.size() / 2, original.size() - 1}) {
    SCOPED_TRACE(position);
    std::string changed = original;
    changed[position] = 'q';
    InstallCurrentPacks();
    scene_.Install("data.pac", original);
    scene_.Ship("data.pac", changed);
    EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  }
}

TEST_F(ComparePacksTest, DifferentSizesNeedUpdateWithoutReading) {
  InstallCurrentPacks();
  scene_.Install("csv.pac", "short");
  scene_.Ship("csv.pac", "longer");
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Read).empty());
}

TEST_F(ComparePacksTest, MissingOrUnreadableInstalledCopyNeedsUpdate) {
  InstallCurrentPacks();
  ::unlink(scene_.Game("csv.pac").c_str());
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  // The shipped copy is not looked at.
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Open).empty());

  scene_.MakeFolder("game/csv.pac");
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
}

TEST_F(ComparePacksTest, MissingShippedCopyNeedsUpdateAndIsNotCreated) {
  InstallCurrentPacks();
  ::unlink(scene_.Shipped("data.pac").c_str());
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  EXPECT_FALSE(test::PathExists(scene_.Shipped("data.pac")));
}

TEST_F(ComparePacksTest, FirstDifferenceEndsTheComparison) {
  InstallCurrentPacks();
  scene_.Install("csv.pac", "changed");
  ::unlink(scene_.Shipped("patch.pac").c_str());
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  for (const test::FileCall& call : fake_.files.calls()) {
    EXPECT_EQ(call.path.find("data.pac"), std::string::npos) << call.path;
    EXPECT_EQ(call.path.find("patch.pac"), std::string::npos) << call.path;
  }
}

TEST_F(ComparePacksTest, SizesThatDifferByFourGibibytesDifferWithoutReading) {
  InstallCurrentPacks();
  scene_.Install("csv.pac", "x");
  // A sparse copy, 4 GiB longer, of the same first byte.
  const std::string big = scene_.Shipped("csv.pac");
  test::WriteBytes(big, "x");
  ASSERT_EQ(::truncate(big.c_str(), (std::int64_t{1} << 32) + 1), 0);
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Read).empty());
}

TEST_F(ComparePacksTest, PathsThatDoNotFitNeedUpdate) {
  InstallCurrentPacks();
  state_.packs = {"patch.pac", ""};
  const std::size_t name = std::string("/patch.pac").size();
  // Installed path: 260 bytes with its NUL. Extra slashes pad the folder and change nothing.
  state_.install_folder =
      scene_.game_folder() + std::string(kMaxPath - name - scene_.game_folder().size(), '/');
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  EXPECT_TRUE(fake_.files.calls().empty());
  state_.install_folder.pop_back();
  EXPECT_EQ(Compare(), UpdateMode::AlreadyCurrent);

  // Source path: 520 bytes.
  state_.install_folder = scene_.game_folder();
  fake_.system.source_folder =
      scene_.shipped_folder() +
      std::string(kModulePathSize - name - scene_.shipped_folder().size(), '/');
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  fake_.system.source_folder->pop_back();
  EXPECT_EQ(Compare(), UpdateMode::AlreadyCurrent);

  fake_.system.source_folder.reset();
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
}

struct FaultCase {
  const char* what;
  FileOp op;
  int nth;
  const char* path_part;
};

TEST_F(ComparePacksTest, EveryFileFaultCountsAsADifference) {
  const FaultCase cases[] = {
      {"search for the installed copy", FileOp::Exists, 1, "game"},
      {"installed size query open", FileOp::Open, 1, "game"},
      {"installed size query", FileOp::Size, 1, "game"},
      {"shipped size query open", FileOp::Open, 1, "shipped"},
      {"shipped size query", FileOp::Size, 1, "shipped"},
      {"installed digest open", FileOp::Open, 2, "game"},
      {"shipped digest open", FileOp::Open, 2, "shipped"},
  };
  InstallCurrentPacks();
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakePlatform fake;
    fake.system.source_folder = scene_.shipped_folder();
    fake.files.FailNth(c.op, c.nth, c.path_part);
    EXPECT_EQ(ComparePacks(fake.platform(), state_), UpdateMode::NeedsUpdate);
    EXPECT_EQ(fake.files.open_files, 0);
    EXPECT_EQ(fake.digest.hashes_alive, 0);
  }
}

TEST_F(ComparePacksTest, FailedInstalledDigestLeavesTheShippedCopyUnread) {
  InstallCurrentPacks();
  fake_.digest.FailNth(DigestStep::CreateSha1, 1);
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Read), std::vector<std::string>{});
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Open).size(), 3u);  // two sizes, one digest
}

TEST_F(ComparePacksTest, EveryHashFaultCountsAsADifference) {
  const std::pair<DigestStep, int> cases[] = {
      {DigestStep::CreateSha1, 1},
      {DigestStep::CreateSha1, 2},
      {DigestStep::Value, 1},
      {DigestStep::Value, 2},
  };
  InstallCurrentPacks();
  for (const auto& [step, nth] : cases) {
    SCOPED_TRACE(static_cast<int>(step) * 10 + nth);
    test::FakePlatform fake;
    fake.system.source_folder = scene_.shipped_folder();
    fake.digest.FailNth(step, nth);
    EXPECT_EQ(ComparePacks(fake.platform(), state_), UpdateMode::NeedsUpdate);
    EXPECT_EQ(fake.files.open_files, 0);
    EXPECT_EQ(fake.digest.hashes_alive, 0);
  }
}

// Copies whose reads fail at the same place, as an offline placeholder or a bad sector makes
// them, are a difference: cut short, a different pack would look current.
TEST_F(ComparePacksTest, ReadFailureIsADifference) {
  state_.packs = {"data.pac", ""};
  std::string installed(3 * 4096, 'a');
  std::string shipped = installed;
  shipped[2 * 4096] = 'b';
  scene_.Install("data.pac", installed);
  scene_.Ship("data.pac", shipped);
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    test::FakePlatform fake;
    fake.system.source_folder = scene_.shipped_folder();
    fake.files.SetDigestChunkSize(4096)
        .FailNth(FileOp::Read, nth, "game")
        .FailNth(FileOp::Read, nth, "shipped");
    EXPECT_EQ(ComparePacks(fake.platform(), state_), UpdateMode::NeedsUpdate);
    EXPECT_EQ(fake.files.open_files, 0);
  }
  // Read whole, the same copies are told apart too; equal ones are current.
  EXPECT_EQ(Compare(), UpdateMode::NeedsUpdate);
  scene_.Ship("data.pac", installed);
  EXPECT_EQ(Compare(), UpdateMode::AlreadyCurrent);
}

struct AtOnceCase {
  const char* what;
  char shipped_last_byte;
  // A read of the copy whose path holds this part fails; nothing fails when it is empty.
  const char* failing_copy;
  int failing_read;
  UpdateMode expected;
};

// The two copies of a pack, read at the same time in many chunks: the answer is the one a
// reading of one after the other gives, and nothing is left open or running.
TEST_F(ComparePacksTest, BothCopiesReadAtOnceGiveTheSameAnswers) {
  const AtOnceCase cases[] = {
      {"equal packs", 'z', "", 0, UpdateMode::AlreadyCurrent},
      {"the last byte differs", 'y', "", 0, UpdateMode::NeedsUpdate},
      {"the installed copy cannot be read", 'z', "/game/", 1, UpdateMode::NeedsUpdate},
      {"the shipped copy cannot be read", 'z', "/shipped/", 1, UpdateMode::NeedsUpdate},
      {"a read in the middle of the installed copy fails", 'z', "/game/", 32,
       UpdateMode::NeedsUpdate},
      {"a read in the middle of the shipped copy fails", 'z', "/shipped/", 32,
       UpdateMode::NeedsUpdate},
  };
  constexpr std::size_t kChunk = 64 << 10;
  const std::string installed = std::string(64 * kChunk - 1, 'x') + 'z';
  state_.packs = {"data.pac", ""};
  scene_.Install("data.pac", installed);
  for (const AtOnceCase& c : cases) {
    SCOPED_TRACE(c.what);
    scene_.Ship("data.pac", installed.substr(0, installed.size() - 1) + c.shipped_last_byte);
    test::FakePlatform fake;
    fake.system.source_folder = scene_.shipped_folder();
    fake.files.SetDigestChunkSize(kChunk);
    if (*c.failing_copy != '\0') fake.files.FailNth(FileOp::Read, c.failing_read, c.failing_copy);
    EXPECT_EQ(ComparePacks(fake.platform(), state_), c.expected);
    EXPECT_EQ(fake.files.open_files, 0);
    EXPECT_EQ(fake.digest.hashes_alive, 0);
    if (*c.failing_copy != '\0') {
      // The failing side reads no further.
      std::size_t reads = 0;
      for (const std::string& path : fake.files.PathsOf(FileOp::Read)) {
        reads += path.find(c.failing_copy) != std::string::npos;
      }
      EXPECT_EQ(reads, static_cast<std::size_t>(c.failing_read));
    }
  }
}

}  // namespace
}  // namespace update_patch
