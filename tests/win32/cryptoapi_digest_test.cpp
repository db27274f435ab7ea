/*
 * Runs the CryptoAPI hash provider against known answers, unreadable files, failing Win32 calls
 * and scripted jobs. Whole files go through a files object, the provider and a digest buffer, so
 * both the bytes and the read sizes can be checked. For the failures, entries of a call table are
 * faked before the provider is built on it; the fakes log releases and pass calls on to the real
 * API. The order of the two copies is read from a log shared by both jobs.
 */
#include "platform/win32/cryptoapi_digest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_calls.h"
#include "held_file.h"
#include "packs/compare_packs.h"
#include "platform/win32/win32_files.h"
#include "support/digest_file.h"
#include "support/hash_feed.h"
#include "support/known_answers.h"
#include "support/scripted_digest_job.h"
#include "support/temp_dir.h"
#include "windows_doubles.h"

namespace update_patch {
namespace {

using test::HoldOpen;
using test::TempDir;
using test::WriteBytes;

// FIPS 180 known answers, read from real files in 4096-byte chunks.
TEST(CryptoApiDigestTest, KnownAnswersThroughFourKibibyteReads) {
  TempDir dir;
  CryptoApiDigestProvider provider;
  for (const test::Sha1KnownAnswer& answer : test::kSha1KnownAnswers) {
    SCOPED_TRACE(answer.what);
    const std::string path = dir / "message.bin";
    WriteBytes(path, answer.message);
    test::RecordingFiles files;
    std::vector<unsigned char> digest;
    ASSERT_TRUE(test::DigestFile(files, provider, path, digest));
    EXPECT_EQ(test::Hex(digest), answer.sha1);
    // Whole chunks of 4096 bytes until a read delivers nothing.
    const std::size_t chunks = (answer.message.size() + 4095) / 4096;
    // The extra read is the one that finds the end, and it too asks for 4096 bytes. An empty
    // message gives 0 chunks and one read, 3 bytes or 4096 bytes give two reads, and 4097 bytes
    // give three.
    EXPECT_EQ(files.reads, std::vector<std::size_t>(chunks + 1, 4096));
  }
}

// The SHA-256 examples of FIPS 180 through the hash that the seal check runs beside a copy
// (CALG_SHA_256).
TEST(CryptoApiDigestTest, Sha256KnownAnswersInChunksOfEverySize) {
  CryptoApiDigestProvider provider;
  // Compared with an empty list rather than tested for emptiness, so a failure prints the
  // mismatches themselves.
  EXPECT_EQ(test::Sha256KnownAnswerMismatches(provider), std::vector<std::string>());
}

TEST(CryptoApiDigestTest, FileThatCannotBeOpenedHasNoDigestAndLeavesTheBufferAlone) {
  TempDir dir;
  WriteBytes(dir / "held.pac", "abc");
  // Has to stay open until the loop is over, as it is what keeps held.pac from being opened again.
  const ScopedFile held = HoldOpen(dir / "held.pac", GENERIC_READ, 0);
  Win32Files files;
  CryptoApiDigestProvider provider;
  const std::vector<unsigned char> before{1, 2, 3};
  // A file held open, a name never written, and a folder in the place of a file.
  const std::string paths[] = {dir / "held.pac", dir / "missing.pac", dir.path()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // A fresh copy for each path, and not an empty one, so that clearing the buffer would show as
    // well as overwriting it.
    std::vector<unsigned char> digest = before;
    EXPECT_FALSE(test::DigestFile(files, provider, path, digest));
    EXPECT_EQ(digest, before);
  }
}

struct ProviderFailureCase {
  const char* what;
  bool acquires;
  bool creates;
  std::vector<std::string> releases;  // in the order made, once the hash is gone
};

// A hash that cannot be had is none, and whatever was had on the way is let go, once: the hash
// before the context it was made from.
TEST(CryptoApiDigestTest, HashThatCannotBeMadeIsNoneAndLetsGoWhatItGot) {
  // Without a context the second flag stays true, so the missing hash can only come from the
  // failed acquire.
  const ProviderFailureCase cases[] = {
      {"no context", false, true, {}},
      {"no hash", true, false, {"CryptReleaseContext"}},
      {"both", true, true, {"CryptDestroyHash", "CryptReleaseContext"}},
  };
  using CreateFunction = std::unique_ptr<Hash> (CryptoApiDigestProvider::*)();
  // Pointers to members let both algorithms run through the same three cases, six runs in all.
  const std::pair<const char*, CreateFunction> creators[] = {
      {"SHA-1", &CryptoApiDigestProvider::CreateSha1},
      {"SHA-256", &CryptoApiDigestProvider::CreateSha256Beside},
  };
  for (const auto& [algorithm, create] : creators) {
    for (const ProviderFailureCase& c : cases) {
      SCOPED_TRACE(std::string(algorithm) + ", " + c.what);
      Win32Calls calls;
      std::vector<std::string> releases;
      test::FakeCall<&Win32Calls::CryptAcquireContextA> acquire(
          calls,
          [&](HCRYPTPROV* context, LPCSTR container, LPCSTR provider, DWORD type, DWORD flags) {
            // Fails without writing a context or setting an error code, so the return value is all
            // the provider has to go by.
            if (!c.acquires) return FALSE;
            return kDefaultWin32Calls.CryptAcquireContextA(context, container, provider, type,
                                                           flags);
          });
      test::FakeCall<&Win32Calls::CryptCreateHash> create_hash(
          calls, [&](HCRYPTPROV context, ALG_ID id, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
            if (!c.creates) return FALSE;
            return kDefaultWin32Calls.CryptCreateHash(context, id, key, flags, hash);
          });
      test::FakeCall<&Win32Calls::CryptDestroyHash> destroy(calls, [&](HCRYPTHASH hash) {
        // Logged first and then really released, so the handles taken from the real API do not
        // leak.
        releases.push_back("CryptDestroyHash");
        return kDefaultWin32Calls.CryptDestroyHash(hash);
      });
      test::FakeCall<&Win32Calls::CryptReleaseContext> release(
          calls, [&](HCRYPTPROV context, DWORD flags) {
            releases.push_back("CryptReleaseContext");
            return kDefaultWin32Calls.CryptReleaseContext(context, flags);
          });
      // Declared after the fakes and so destroyed before them, while their entries are still in
      // the table.
      CryptoApiDigestProvider provider(calls);
      std::unique_ptr<Hash> hash = (provider.*create)();
      EXPECT_EQ(hash != nullptr, c.acquires && c.creates);
      if (hash) {
        EXPECT_TRUE(hash->Add("abc", 3));
        EXPECT_TRUE(releases.empty()) << "let go while in use";
      }
      // The provider is still alive here, so the context has to go with the hash and not with the
      // provider. Where no hash was made this does nothing, and the releases must already have
      // happened inside the create call.
      hash.reset();
      EXPECT_EQ(releases, c.releases);
    }
  }
}

struct InTurnCase {
  const char* what;
  bool first_starts;
  // Without effect when first_starts is false, as the job then never gets as far as its finish.
  test::JobEnd first_end;
  bool second_starts;
  bool expected;
  std::vector<std::string> steps;
};

// One copy after the other, on the calling thread: the shipped copy is not even opened unless
// the installed copy's digest was computed.
TEST(CryptoApiDigestTest, DigestsBothCopiesOneAfterTheOther) {
  using test::JobEnd;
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
    // One log for both jobs, so that the order between them shows and not just the order within
    // each.
    test::JobLog log;
    test::ScriptedDigestJob installed("installed", log, c.first_starts, c.first_end);
    test::ScriptedDigestJob shipped("shipped", log, c.second_starts, JobEnd::Succeeds);
    CryptoApiDigestProvider provider;
    EXPECT_EQ(provider.DigestBoth(installed, shipped), c.expected);
    EXPECT_EQ(log.steps(), c.steps);
  }
}

}  // namespace
}  // namespace update_patch
