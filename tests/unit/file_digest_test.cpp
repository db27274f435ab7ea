#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "packs/compare_packs.h"
#include "support/digest_file.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using testing::DigestStep;
using testing::FileOp;

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  char pair[3];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

struct KnownAnswer {
  const char* what;
  std::string input;
  const char* sha1;
};

// The SHA-1 examples of FIPS 180, through files and with chunk sizes that split the input.
TEST(FileDigestTest, KnownAnswers) {
  const KnownAnswer answers[] = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  testing::TempDir dir;
  for (const KnownAnswer& answer : answers) {
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
      if (chunk == 7 && answer.input.size() > 100) continue;
      SCOPED_TRACE(std::string(answer.what) + ", chunk " + std::to_string(chunk));
      testing::FakePlatform fake;
      fake.files.SetDigestChunkSize(chunk);
      const std::string path = dir / "input";
      testing::WriteFile(path, answer.input);
      std::vector<unsigned char> digest;
      ASSERT_TRUE(testing::DigestFile(fake.files, fake.digest, path, digest));
      EXPECT_EQ(Hex(digest), answer.sha1);
    }
  }
}

class FileDigestFaultTest : public ::testing::Test {
 protected:
  FileDigestFaultTest() { testing::WriteFile(path_, "abc"); }

  bool Digest() { return testing::DigestFile(fake_.files, fake_.digest, path_, digest_); }
  void ExpectAllReleased() {
    EXPECT_EQ(fake_.files.open_files, 0);
    EXPECT_EQ(fake_.digest.hashes_alive, 0);
  }

  testing::TempDir dir_;
  std::string path_ = dir_ / "pack";
  testing::FakePlatform fake_;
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
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Read).empty());
  ExpectAllReleased();
}

TEST_F(FileDigestFaultTest, FailedValueIsNoDigest) {
  fake_.digest.FailNth(DigestStep::Value, 1);
  EXPECT_FALSE(Digest());
  EXPECT_EQ(digest_.size(), kSha1Size);
  ExpectAllReleased();
}

struct UnreadCase {
  const char* what;
  std::function<void(testing::FakePlatform&)> arm;
};

// Content that cannot be read whole has no digest, so it is never taken for other content:
// two copies whose first reads both fail would otherwise both digest as empty input.
TEST_F(FileDigestFaultTest, ContentNotReadWholeHasNoDigest) {
  const UnreadCase cases[] = {
      {"first read fails", [](testing::FakePlatform& f) { f.files.FailNth(FileOp::Read, 1); }},
      {"a later read fails", [](testing::FakePlatform& f) { f.files.FailNth(FileOp::Read, 2); }},
      {"the file ends before its size",
       [](testing::FakePlatform& f) { f.files.ReportSize("pack", 7); }},
      {"its size cannot be had", [](testing::FakePlatform& f) { f.files.FailNth(FileOp::Size, 1); }},
      {"bytes cannot be added to the hash",
       [](testing::FakePlatform& f) { f.digest.FailNth(DigestStep::Add, 2); }},
  };
  testing::WriteFile(path_, "abcdef");
  for (const UnreadCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakePlatform fake;
    fake.files.SetDigestChunkSize(3);
    c.arm(fake);
    std::vector<unsigned char> digest{1, 2, 3};
    EXPECT_FALSE(testing::DigestFile(fake.files, fake.digest, path_, digest));
    EXPECT_EQ(fake.files.open_files, 0);
    EXPECT_EQ(fake.digest.hashes_alive, 0);
  }
  // The same file, read whole.
  ASSERT_TRUE(Digest());
  EXPECT_EQ(Hex(digest_), "1f8ac10f23c5b5bc1167bda84b833e5c057a77d2");  // "abcdef"
}

// A job told to stop reads nothing more, gives no digest and releases what it holds.
TEST_F(FileDigestFaultTest, AStoppedJobReadsNoFurther) {
  FileDigestJob job(fake_.files, fake_.digest, path_, digest_);
  const std::vector<unsigned char> before = digest_;
  ASSERT_TRUE(job.Start());
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(job.Finish(stop));
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Read).empty());
  EXPECT_EQ(digest_, before);
  ExpectAllReleased();
}

}  // namespace
}  // namespace update_patch
