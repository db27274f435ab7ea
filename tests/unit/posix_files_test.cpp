// The Linux layer's files, disk and failures, on real files where the kernel's answer counts.
#include "platform/posix/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace update_patch {
namespace {

TEST(PosixFilesTest, CreateNeverWritesThroughWhatStandsAtTheName) {
  test::TempDir dir;
  PosixFiles files;
  test::WriteBytes(dir / "outside", "keep");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link.tmp").c_str()), 0);
  test::WriteBytes(dir / "stale.tmp", "left by an earlier run");
  for (const char* name : {"link.tmp", "stale.tmp"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<OutputFile> file = files.Create(dir / name, dir / "none").Take();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->Write("new", 3));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(test::ReadBytes(dir / name), "new");
  }
  EXPECT_EQ(test::ReadBytes(dir / "outside"), "keep");
  struct stat info {};
  ASSERT_EQ(::lstat((dir / "link.tmp").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(PosixFilesTest, WritesOfEverySizeArriveInOrder) {
  test::TempDir dir;
  PosixFiles files;
  // Lines, a piece that fills a block exactly, pieces across a block's end, a large chunk.
  std::string expected;
  std::unique_ptr<OutputFile> file = files.Create(dir / "out", dir / "none").Take();
  ASSERT_NE(file, nullptr);
  const std::size_t sizes[] = {13, 1 << 20, 7, (1 << 20) - 10, 20, 3 << 20, 1, 0, 99};
  char next = 'a';
  for (std::size_t size : sizes) {
    const std::string piece(size, next);
    next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    EXPECT_TRUE(file->Write(piece.data(), piece.size()));
    expected += piece;
  }
  EXPECT_TRUE(file->Flush());
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(test::ReadBytes(dir / "out"), expected);

  // Closing without a flush still writes what was gathered.
  file = files.Create(dir / "short", dir / "none").Take();
  EXPECT_TRUE(file->Write("abc", 3));
  file.reset();
  EXPECT_EQ(test::ReadBytes(dir / "short"), "abc");
}

// Names in one folder match regardless of ASCII case, as the lookup finds them; the second
// byte of a double-byte character is compared as it is.
TEST(PosixFilesTest, SameFileIsTheSameFolderAndNameRegardlessOfCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/g/data.pac", "/g/data.pac", true},
      {"/g/data.pac", "/g/DATA.PAC", true},
      {"/g/data.pac", "/g/Data.pac", true},
      {"/g/data.pac", "/g/data.pac2", false},
      {"/g/data.pac", "/G/data.pac", false},
      {"/g/data.pac", "/h/data.pac", false},
      {"/g/x/data.pac", "/g/data.pac", false},
      {"data.pac", "DATA.PAC", true},
      {"data.pac", "/data.pac", false},
      // "\x82\x61" is a full-width letter; its second byte is no ASCII "a".
      {"/g/\x82\x61.pac", "/g/\x82\x41.pac", false},
      {"/g/\x82\x61.pac", "/g/\x82\x61.PAC", true},
  };
  PosixFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(files.SameFile(c.a, c.b), c.same);
    EXPECT_EQ(files.SameFile(c.b, c.a), c.same);
  }
}

// The search upwards for an existing folder ends at the root, which is one. Relative and
// missing folders are the contract's (tests/contract/disk_contract_test.cpp).
TEST(PosixDiskTest, FreeSpaceIsToldForTheRoot) {
  PosixDisk disk;
  EXPECT_TRUE(disk.FreeBytes("/"));
}

// The one mapping of errno: busy only for what another holder causes for now.
TEST(PosixFailureTest, EachErrnoHasItsKind) {
  const std::pair<int, FailureKind> cases[] = {
      {EWOULDBLOCK, FailureKind::Busy}, {EBUSY, FailureKind::Busy},
      {ETXTBSY, FailureKind::Busy},     {EACCES, FailureKind::Denied},
      {EPERM, FailureKind::Denied},     {EISDIR, FailureKind::Denied},
      {EROFS, FailureKind::Denied},     {ENOENT, FailureKind::Missing},
      {ENOTDIR, FailureKind::Missing},  {ENOSPC, FailureKind::NoSpace},
      {EDQUOT, FailureKind::NoSpace},   {EIO, FailureKind::Other},
  };
  for (const auto& [error, kind] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(PosixFailure(error).kind, kind);
    EXPECT_EQ(PosixFailure(error).code, error);
  }
}

}  // namespace
}  // namespace update_patch
