/*
 * Checks how a file's SHA-1 is taken: the right value for known inputs, and a plain false for
 * content that could not be read or hashed to the end. The tests put real files in a temporary
 * folder and go through fakes that cut reads into chunks of a chosen size or fail a chosen step.
 * After each failure they also count open files and live hashes, since a digest that gives up
 * half-way must still release both. The last test starts a job by hand and finishes it with the
 * stop flag already set.
 */
#include <gtest/gtest.h>

#include <functional>

#include "packs/compare_packs.h"
#include "support/digest_file.h"
#include "support/fake_platform.h"
#include "support/known_answers.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using test::DigestStep;
using test::FileOp;

// The SHA-1 examples of FIPS 180, through files and with chunk sizes that split the input.
TEST(FileDigestTest, KnownAnswers) {
  test::TempDir dir;
  for (const test::Sha1KnownAnswer& answer : test::kSha1KnownAnswers) {
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
      // Longer messages are left to the two larger chunk sizes, which keeps them from being read
      // in a huge number of seven-byte pieces.
      if (chunk == 7 && answer.message.size() > 100) continue;
      SCOPED_TRACE(std::string(answer.what) + ", chunk " + std::to_string(chunk));
      test::FakePlatform fake;
      fake.files.SetDigestChunkSize(chunk);
      const std::string path = dir / "input";
      test::WriteBytes(path, answer.message);
      std::vector<unsigned char> digest;
      ASSERT_TRUE(test::DigestFile(fake.files, fake.digest, path, digest));
      EXPECT_EQ(test::Hex(digest), answer.sha1);
    }
  }
}

class FileDigestFaultTest : public ::testing::Test {
 protected:
  FileDigestFaultTest() { test::WriteBytes(path_, "abc"); }

  bool Digest() { return test::DigestFile(fake_.files, fake_.digest, path_, digest_); }
  void ExpectAllReleased() {
    EXPECT_EQ(fake_.files.open_files, 0);
    EXPECT_EQ(fake_.digest.hashes_alive, 0);
  }

  test::TempDir dir_;
  std::string path_ = dir_ / "pack";
  test::FakePlatform fake_;
  // Holds three bytes from the start, so a test can tell a buffer left alone from one that was
  // cleared or filled.
  std::vector<unsigned char> digest_{1, 2, 3};
};

TEST_F(FileDigestFaultTest, FailedOpenOrSetUpLeavesTheBufferAlone) {
  const std::vector<unsigned char> before = digest_;
  fake_.files.FailNth(FileOp::Open, 1);
  EXPECT_FALSE(Digest());
  EXPECT_EQ(digest_, before);
  ExpectAllReleased();

  fake_.digest.FailNth(DigestStep::CreateSha1, 1);
  EXPECT_FALSE(Digest());
  EXPECT_EQ(digest_, before);
  // Looks back over both attempts: neither the failed open nor the failed set-up of the hash may
  // lead to a read.
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Read).empty());
  ExpectAllReleased();
}

TEST_F(FileDigestFaultTest, FailedValueIsNoDigest) {
  fake_.digest.FailNth(DigestStep::Value, 1);
  EXPECT_FALSE(Digest());
  // The buffer already has the size of a digest here, so a caller must go by the return value and
  // not by the size.
  EXPECT_EQ(digest_.size(), kSha1Size);
  ExpectAllReleased();
}

struct UnreadCase {
  const char* what;
  std::function<void(test::FakePlatform&)> arm;
};

// Content that cannot be read whole has no digest, so it is never taken for other content:
// two copies whose first reads both fail would otherwise both digest as empty input.
TEST_F(FileDigestFaultTest, ContentNotReadWholeHasNoDigest) {
  const UnreadCase cases[] = {
      {"first read fails", [](test::FakePlatform& f) { f.files.FailNth(FileOp::Read, 1); }},
      {"a later read fails", [](test::FakePlatform& f) { f.files.FailNth(FileOp::Read, 2); }},
      {"the file ends before its size",
       [](test::FakePlatform& f) { f.files.ReportSize("pack", 7); }},
      {"its size cannot be had", [](test::FakePlatform& f) { f.files.FailNth(FileOp::Size, 1); }},
      {"bytes cannot be added to the hash",
       [](test::FakePlatform& f) { f.digest.FailNth(DigestStep::Add, 2); }},
  };
  test::WriteBytes(path_, "abcdef");
  for (const UnreadCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakePlatform fake;
    // Six bytes in chunks of three make two reads and two additions, "abc" and "def". Failing the
    // second of either therefore leaves a hash over "abc" alone, which must not pass for the
    // file's digest.
    fake.files.SetDigestChunkSize(3);
    c.arm(fake);
    std::vector<unsigned char> digest{1, 2, 3};
    EXPECT_FALSE(test::DigestFile(fake.files, fake.digest, path_, digest));
    EXPECT_EQ(fake.files.open_files, 0);
    EXPECT_EQ(fake.digest.hashes_alive, 0);
  }
  // The same file, read whole.
  ASSERT_TRUE(Digest());
  EXPECT_EQ(test::Hex(digest_), "1f8ac10f23c5b5bc1167bda84b833e5c057a77d2");  // "abcdef"
}

// A job told to stop reads nothing more, gives no digest and releases what it holds.
TEST_F(FileDigestFaultTest, AStoppedJobReadsNoFurther) {
  FileDigestJob job(fake_.files, fake_.digest, path_, digest_);
  const std::vector<unsigned char> before = digest_;
  ASSERT_TRUE(job.Start());
  // Set before Finish but after Start, so the job already holds its file and hash and has
  // something to release.
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(job.Finish(stop));
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Read).empty());
  EXPECT_EQ(digest_, before);
  ExpectAllReleased();
}

}  // namespace
}  // namespace update_patch
