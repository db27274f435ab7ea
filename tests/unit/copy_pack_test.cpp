// The copy of one pack into its staged file (update/copy_pack.cpp): its reads, its failures and
// what each one tells, and the check of a sealed pack on the way.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include "base/paths.h"
#include "packs/seal_check.h"
#include "unit/update_fixture.h"

namespace update_patch {
namespace {

using test::DigestStep;
using test::FileOp;
using test::Names;
using test::RecordedNotice;
using namespace test::expected;

class CopyPackTest : public test::UpdateFixture {};

TEST_F(CopyPackTest, CopyReadsInWholeBuffersIntoTheStagedFile) {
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
      EXPECT_TRUE(CopyAndTell(fake, swap, Installed("data.pac"), scene_.Shipped("data.pac")));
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

TEST_F(CopyPackTest, CopyCreatesAMissingDestination) {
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

// Each failure shows its one warning, then the update's, and says in the debug output which
// call failed, on what and why: a full disk at a write, a flush or a close is "no space".
TEST_F(CopyPackTest, FailedCopyLeavesThePackAsItWas) {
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
    EXPECT_FALSE(CopyAndTell(fake, swap, Installed("data.pac"), scene_.Shipped("data.pac")));
    EXPECT_EQ(fake.ui.notices(),
              (std::vector<RecordedNotice>{Warning(fault.text), Warning(kCopyFailed)}));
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

TEST_F(CopyPackTest, SourceThatEndsEarlyIsAReadFailure) {
  fake_.files.ReportSize("shipped", 1000);
  EXPECT_FALSE(Copy("csv.pac"));
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kReadFailed), Warning(kCopyFailed)}));
  EXPECT_EQ(fake_.ui.debug_failures(),
            std::vector<std::string>{"read " + scene_.Shipped("csv.pac") + ": other (0)"});
  EXPECT_TRUE(IsOld("csv.pac"));
  ExpectOnlyTheGameFiles();
}

// A checked copy hashes a chunk while the next one is read, so it reads into the two halves of
// its buffer in turn; a chunk of 7 bytes makes thousands of turns.
TEST_F(CopyPackTest, CheckedCopyHashesEveryByteWhileTheNextChunkIsRead) {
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
    EXPECT_EQ(CopyAndTell(fake, swap, Installed("data.pac"), scene_.Shipped("data.pac"), &check),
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
    // A pack that is not the sealed one has no copy failure of its own to tell.
    EXPECT_EQ(fake.ui.notices(), c.difference == nullptr
                                     ? std::vector<RecordedNotice>{}
                                     : std::vector<RecordedNotice>{Warning(kCopyFailed)});
    EXPECT_EQ(fake.files.open_files, 0);
  }
}

TEST_F(CopyPackTest, PathsThatDoNotFitAreNotUsed) {
  const std::string long_folder = scene_.game_folder() + std::string(kMaxPath, '/');
  SwapSet swap(fake_.files, fake_.system);
  EXPECT_EQ(CanReplacePack(swap, long_folder + "csv.pac").end, StageEnd::CannotCreate);
  EXPECT_FALSE(CopyAndTell(fake_, swap, long_folder + "csv.pac", scene_.Shipped("csv.pac")));
  EXPECT_FALSE(
      CopyAndTell(fake_, swap, Installed("csv.pac"),
                  scene_.shipped_folder() + std::string(kModulePathSize, '/') + "csv.pac"));
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{Warning(kCannotCreate), Warning(kCopyFailed),
                                         Warning(kCannotOpenSource), Warning(kCopyFailed)}));
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
}

}  // namespace
}  // namespace update_patch
