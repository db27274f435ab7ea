#include "platform/win32/cryptoapi_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packs/compare_packs.h"
#include "platform/win32/win32_files.h"
#include "support/digest_file.h"
#include "support/scripted_digest_job.h"
#include "win_test_support.h"
#include "windows_doubles.h"

namespace update_patch {
namespace {

using testing::HoldOpen;
using testing::WinTempDir;
using testing::WriteBytes;

std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

struct KnownAnswer {
  const char* what;
  std::string message;
  const char* sha1;
};

// FIPS 180 known answers, read from real files in 4096-byte chunks.
TEST(CryptoApiDigestTest, KnownAnswersThroughFourKibibyteReads) {
  const KnownAnswer answers[] = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"448 bits, two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  WinTempDir dir;
  CryptoApiDigestProvider provider;
  for (const KnownAnswer& answer : answers) {
    SCOPED_TRACE(answer.what);
    const std::string path = dir / "message.bin";
    WriteBytes(path, answer.message);
    testing::RecordingFiles files;
    std::vector<unsigned char> digest;
    ASSERT_TRUE(testing::DigestFile(files, provider, path, digest));
    EXPECT_EQ(Hex(digest), answer.sha1);
    // Whole chunks of 4096 bytes until a read delivers nothing.
    const std::size_t chunks = (answer.message.size() + 4095) / 4096;
    EXPECT_EQ(files.reads, std::vector<std::size_t>(chunks + 1, 4096));
  }
}

TEST(CryptoApiDigestTest, FileThatCannotBeOpenedHasNoDigestAndLeavesTheBufferAlone) {
  WinTempDir dir;
  WriteBytes(dir / "held.pac", "abc");
  const ScopedFile held = HoldOpen(dir / "held.pac", GENERIC_READ, 0);
  Win32Files files;
  CryptoApiDigestProvider provider;
  const std::vector<unsigned char> before{1, 2, 3};
  const std::string paths[] = {dir / "held.pac", dir / "missing.pac", dir.path()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::vector<unsigned char> digest = before;
    EXPECT_FALSE(testing::DigestFile(files, provider, path, digest));
    EXPECT_EQ(digest, before);
  }
}

struct InTurnCase {
  const char* what;
  bool first_starts;
  testing::JobEnd first_end;
  bool second_starts;
  bool expected;
  std::vector<std::string> steps;
};

// One copy after the other, on the calling thread: the shipped copy is not even opened unless
// the installed copy's digest was computed.
TEST(CryptoApiDigestTest, DigestsBothCopiesOneAfterTheOther) {
  using testing::JobEnd;
  const InTurnCase cases[] = {
      {"both succeed",
       true,
       JobEnd::Succeeds,
       true,
       true,
       {"installed start", "installed finish", "shipped start", "shipped finish"}},
      {"the installed copy cannot be opened",
       false,
       JobEnd::Succeeds,
       true,
       false,
       {"installed start"}},
      {"the installed copy's digest fails",
       true,
       JobEnd::Fails,
       true,
       false,
       {"installed start", "installed finish"}},
      {"the shipped copy cannot be opened",
       true,
       JobEnd::Succeeds,
       false,
       false,
       {"installed start", "installed finish", "shipped start"}},
  };
  for (const InTurnCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::JobLog log;
    testing::ScriptedDigestJob installed("installed", log, c.first_starts, c.first_end);
    testing::ScriptedDigestJob shipped("shipped", log, c.second_starts, JobEnd::Succeeds);
    CryptoApiDigestProvider provider;
    EXPECT_EQ(provider.DigestBoth(installed, shipped), c.expected);
    EXPECT_EQ(log.steps(), c.steps);
  }
}

}  // namespace
}  // namespace update_patch
