#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/expected_texts.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "update/copy_pack.h"
#include "update/run_update.h"

namespace update_patch {
namespace {

using testing::FileOp;
using testing::RecordedNotice;
using Names = std::vector<std::string>;
using namespace testing::expected;

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    game_ = dir_.MakeFolder("game");
    shipped_ = dir_.MakeFolder("shipped");
    fake_.system.source_folder = shipped_;
    state_.texts.caption = kCaption;
    state_.installFolder = game_;
    state_.packs = OwnPackList();
    state_.updateMode = UpdateMode::NeedsUpdate;
    for (const char* name : kPackNames) {
      testing::WriteFile(Installed(name), std::string("old ") + name);
      testing::WriteFile(Shipped(name), std::string("new contents of ") + name);
    }
    testing::WriteFile(Installed("Setup.dat"), "F larkvane.exe;\r\n");
  }

  std::string Installed(const std::string& name) const { return game_ + "/" + name; }
  std::string Shipped(const std::string& name) const { return shipped_ + "/" + name; }
  std::string InstalledBytes(const std::string& name) const {
    return testing::ReadFile(Installed(name));
  }
  bool IsNew(const std::string& name) const {
    return InstalledBytes(name) == "new contents of " + name;
  }
  bool IsOld(const std::string& name) const { return InstalledBytes(name) == "old " + name; }
  // No temporary file was left in the game folder.
  void ExpectOnlyTheGameFiles() const {
    EXPECT_EQ(testing::ListFolder(game_), (Names{"Setup.dat", "csv.pac", "data.pac", "patch.pac"}));
  }
  bool Copy(const std::string& name) {
    return CopyPackFile(fake_.platform(), kCaption, Installed(name), Shipped(name));
  }
  int Run() { return RunUpdate(fake_.platform(), state_); }

  testing::TempDir dir_;
  std::string game_;
  std::string shipped_;
  testing::FakePlatform fake_;
  ProgramState state_;
};

TEST_F(UpdateTest, CopyReadsInWholeBuffers) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {65532, 1}, {65533, 2}, {200000, 4}};
  for (const auto& [size, reads] : cases) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    testing::WriteFile(Shipped("data.pac"), bytes);
    testing::FakePlatform fake;
    fake.files.SetCopyBufferSize(65532);
    EXPECT_TRUE(CopyPackFile(fake.platform(), kCaption, Installed("data.pac"), Shipped("data.pac")));
    EXPECT_EQ(fake.files.PathsOf(FileOp::Read).size(), reads);
    EXPECT_EQ(fake.ui.progress.size(), reads);
    if (reads > 0) {
      EXPECT_EQ(fake.ui.progress.back().copied, size);
      EXPECT_EQ(fake.ui.progress.back().total, size);
      EXPECT_EQ(fake.ui.progress.back().destination, Installed("data.pac"));
    }
    EXPECT_EQ(InstalledBytes("data.pac"), bytes);
    EXPECT_TRUE(fake.ui.notices().empty());
    EXPECT_EQ(fake.files.open_files, 0);
    ExpectOnlyTheGameFiles();
  }
}

TEST_F(UpdateTest, CopyCreatesAMissingDestination) {
  ::unlink(Installed("csv.pac").c_str());
  EXPECT_TRUE(Copy("csv.pac"));
  EXPECT_TRUE(IsNew("csv.pac"));
}

struct CopyFault {
  const char* what;
  FileOp op;
  int nth;
  const char* path_part;
  const char* text;
};

TEST_F(UpdateTest, FailedCopyLeavesThePackAsItWas) {
  const CopyFault faults[] = {
      {"source open", FileOp::Open, 1, "shipped", kCannotOpenSource},
      {"destination cannot be replaced", FileOp::CanReplace, 1, "", kCannotCreate},
      {"temporary file", FileOp::Create, 1, "", kCannotCreate},
      {"source size", FileOp::Size, 1, "shipped", kReadFailed},
      {"first read", FileOp::Read, 1, "", kReadFailed},
      {"second read", FileOp::Read, 2, "", kReadFailed},
      {"first write", FileOp::Write, 1, "", kWriteFailed},
      {"last write", FileOp::Write, 3, "", kWriteFailed},
      {"flush", FileOp::Flush, 1, "", kWriteFailed},
      {"close", FileOp::Close, 1, "", kWriteFailed},
  };
  testing::WriteFile(Shipped("data.pac"), std::string(10, 'n'));
  for (const CopyFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    testing::FakePlatform fake;
    fake.files.SetCopyBufferSize(4).FailNth(fault.op, fault.nth, fault.path_part);
    EXPECT_FALSE(CopyPackFile(fake.platform(), kCaption, Installed("data.pac"), Shipped("data.pac")));
    EXPECT_EQ(fake.ui.notices(), std::vector<RecordedNotice>{Warning(fault.text)});
    EXPECT_TRUE(IsOld("data.pac"));
    EXPECT_EQ(fake.files.open_files, 0);
    ExpectOnlyTheGameFiles();
  }
}

TEST_F(UpdateTest, ReplaceIsRetriedThenReportedAsCannotCreate) {
  testing::FakePlatform fake;
  for (int attempt = 1; attempt <= 5; ++attempt) fake.files.FailNth(FileOp::Replace, attempt);
  EXPECT_FALSE(CopyPackFile(fake.platform(), kCaption, Installed("csv.pac"), Shipped("csv.pac")));
  EXPECT_EQ(fake.ui.notices(), std::vector<RecordedNotice>{Warning(kCannotCreate)});
  EXPECT_EQ(fake.system.waits.size(), 4u);
  EXPECT_TRUE(IsOld("csv.pac"));
  ExpectOnlyTheGameFiles();

  testing::FakePlatform once;
  once.files.FailNth(FileOp::Replace, 1);
  EXPECT_TRUE(CopyPackFile(once.platform(), kCaption, Installed("csv.pac"), Shipped("csv.pac")));
  EXPECT_TRUE(IsNew("csv.pac"));
}

TEST_F(UpdateTest, SourceThatEndsEarlyIsAReadFailure) {
  fake_.files.ReportSize("shipped", 1000);
  EXPECT_FALSE(Copy("csv.pac"));
  EXPECT_EQ(fake_.ui.notices(), std::vector<RecordedNotice>{Warning(kReadFailed)});
  EXPECT_TRUE(IsOld("csv.pac"));
  ExpectOnlyTheGameFiles();
}

TEST_F(UpdateTest, PathsThatDoNotFitAreNotUsed) {
  const std::string long_folder = game_ + std::string(kMaxPath, '/');
  EXPECT_FALSE(CopyPackFile(fake_.platform(), kCaption, long_folder + "csv.pac", Shipped("csv.pac")));
  EXPECT_FALSE(CopyPackFile(fake_.platform(), kCaption, Installed("csv.pac"),
                            shipped_ + std::string(kModulePathSize, '/') + "csv.pac"));
  EXPECT_EQ(fake_.ui.notices(), (std::vector<RecordedNotice>{
                                    Warning(kCannotCreate), Warning(kCannotOpenSource)}));
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
}

TEST_F(UpdateTest, RegisteredGameIsUpdatedAndListed) {
  EXPECT_EQ(Run(), 1);
  for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"),
            "F larkvane.exe;\r\nF csv.pac;\r\nF data.pac;\r\nF patch.pac;\r\n");
  EXPECT_EQ(fake_.ui.notices(), (std::vector<RecordedNotice>{
                                    {NoticeKind::Plain, kCaption, kFinished}}));
  // Copied in list order, the record after the packs.
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Create),
            (Names{Installed("csv.pac.tmp"), Installed("data.pac.tmp"), Installed("patch.pac.tmp"),
                   Installed("Setup.dat.tmp")}));
  EXPECT_EQ(fake_.disk.queried, Names{game_});
  ExpectOnlyTheGameFiles();
}

TEST_F(UpdateTest, RecordLinesAreAddedOnlyOnce) {
  testing::WriteFile(Installed("Setup.dat"), "F data.pac;\r\nF CSV.pac;\r\n");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(InstalledBytes("Setup.dat"),
            "F data.pac;\r\nF CSV.pac;\r\nF csv.pac;\r\nF patch.pac;\r\n");
}

TEST_F(UpdateTest, UnregisteredAndCurrentGamesAreUpdatedWithoutTouchingTheRecord) {
  for (UpdateMode mode : {UpdateMode::Unregistered, UpdateMode::AlreadyCurrent}) {
    SCOPED_TRACE(static_cast<int>(mode));
    state_.updateMode = mode;
    testing::FakePlatform fake;
    fake.system.source_folder = shipped_;
    EXPECT_EQ(RunUpdate(fake.platform(), state_), 1);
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
  ::unlink(Shipped("patch.pac").c_str());
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(fake_.ui.notices(),
            std::vector<RecordedNotice>{Warning(kSourceMissing)});
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_TRUE(fake_.disk.queried.empty());
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
}

TEST_F(UpdateTest, FreeSpaceMustHoldThePacksAndTheMargin) {
  std::uint64_t total = 0;
  for (const char* name : kPackNames) total += std::string("new contents of ").size() + std::string(name).size();
  const std::pair<std::optional<std::uint64_t>, const char*> cases[] = {
      {std::nullopt, kNoFreeSpaceAnswer},
      {total + kSpaceMargin - 1, kNotEnoughSpace},
      {total + kSpaceMargin, nullptr},
  };
  for (const auto& [free_bytes, text] : cases) {
    SCOPED_TRACE(text == nullptr ? "exactly enough" : text);
    testing::FakePlatform fake;
    fake.system.source_folder = shipped_;
    fake.disk.free_bytes = free_bytes;
    EXPECT_EQ(RunUpdate(fake.platform(), state_), text == nullptr ? 1 : 0);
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
  ASSERT_EQ(::truncate(Shipped("csv.pac").c_str(), (std::int64_t{1} << 32) + 1), 0);
  fake_.disk.free_bytes = kSpaceMargin + (std::uint64_t{1} << 32);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(fake_.ui.notices(),
            std::vector<RecordedNotice>{Warning(kNotEnoughSpace)});
}

TEST_F(UpdateTest, EmptyPackListNeedsOnlyTheMargin) {
  state_.packs = {""};
  fake_.disk.free_bytes = kSpaceMargin;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(fake_.ui.notices(), (std::vector<RecordedNotice>{
                                    {NoticeKind::Plain, kCaption, kFinished}}));
  for (const char* name : kPackNames) EXPECT_TRUE(IsOld(name)) << name;
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
}

TEST_F(UpdateTest, WriteFailureInTheSecondPackStopsTheRun) {
  fake_.files.FailNth(FileOp::Write, 1, "data.pac");
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(IsNew("csv.pac"));
  EXPECT_TRUE(IsOld("data.pac"));
  EXPECT_TRUE(IsOld("patch.pac"));
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kWriteFailed),
                                         Warning(kCopyFailed)}));
  ExpectOnlyTheGameFiles();
}

TEST_F(UpdateTest, RecordThatCannotBeSavedIsReported) {
  const RecordedNotice cannot_create{NoticeKind::Warning, Installed("Setup.dat"), kCannotCreate};
  const std::pair<const char*, FileOp> faults[] = {
      {"unreadable record", FileOp::Open}, {"record not replaced", FileOp::Replace}};
  for (const auto& [what, op] : faults) {
    SCOPED_TRACE(what);
    testing::FakePlatform fake;
    fake.system.source_folder = shipped_;
    for (int attempt = 1; attempt <= 5; ++attempt) fake.files.FailNth(op, attempt, "Setup.dat");
    EXPECT_EQ(RunUpdate(fake.platform(), state_), 0);
    EXPECT_EQ(fake.ui.notices(),
              (std::vector<RecordedNotice>{cannot_create,
                                           Warning(kRecordFailed)}));
    for (const char* name : kPackNames) EXPECT_TRUE(IsNew(name)) << name;
    EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
    ExpectOnlyTheGameFiles();
  }
}

TEST_F(UpdateTest, WriteFailureOfTheRecordIsReportedOnce) {
  fake_.files.FailNth(FileOp::Write, 1, "Setup.dat");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(fake_.ui.notices(),
            std::vector<RecordedNotice>{Warning(kRecordFailed)});
  EXPECT_EQ(InstalledBytes("Setup.dat"), "F larkvane.exe;\r\n");
  ExpectOnlyTheGameFiles();
}

}  // namespace
}  // namespace update_patch
