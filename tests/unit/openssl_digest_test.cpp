// The Linux layer's digests (platform/posix/openssl_digest.cpp): the SHA-256 that runs beside a
// copy, and the two digests of a pack read at once.
#include "platform/posix/openssl_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/hash_feed.h"
#include "support/known_answers.h"
#include "support/scripted_digest_job.h"

namespace update_patch {
namespace {

// Through the hash that runs beside a copy on a thread of its own.
TEST(OpenSslDigestTest, Sha256BesideKnownAnswersInChunksOfEverySize) {
  OpenSslDigestProvider provider;
  EXPECT_EQ(test::Sha256KnownAnswerMismatches(provider), std::vector<std::string>());
}

// A long chunk takes the other thread a while, yet the next Add, or Value, returns only once
// it is hashed: its buffer may be overwritten right after, and the value is still that of the
// bytes handed over.
TEST(OpenSslDigestTest, Sha256BesideBufferMayBeReusedOnceAsManyAddsAsItHoldsOrValueReturned) {
  const test::Sha256KnownAnswer& million = test::kSha256KnownAnswers[3];
  ASSERT_EQ(million.message.size(), 1000000u);
  OpenSslDigestProvider provider;
  {
    SCOPED_TRACE("as many more Adds as it holds");
    const std::unique_ptr<Hash> hash = provider.CreateSha256Beside();
    ASSERT_TRUE(hash);
    // Two, so that a copy beside it need not wait for the hash at every hand-over.
    const std::size_t held = hash->ChunksHeld();
    EXPECT_EQ(held, 2u);
    std::string most = million.message.substr(0, million.message.size() - held);
    ASSERT_TRUE(hash->Add(most.data(), most.size()));
    // The message is all 'a', so each last byte is one of them.
    std::vector<std::string> lasts(held, std::string(1, 'a'));
    for (const std::string& last : lasts) ASSERT_TRUE(hash->Add(last.data(), last.size()));
    most.assign(most.size(), 'b');
    std::vector<unsigned char> value(kSha256Size);
    ASSERT_TRUE(hash->Value(value.data()));
    EXPECT_EQ(test::Hex(value), million.sha256);
  }
  {
    SCOPED_TRACE("Value");
    const std::unique_ptr<Hash> hash = provider.CreateSha256Beside();
    ASSERT_TRUE(hash);
    std::string whole = million.message;
    ASSERT_TRUE(hash->Add(whole.data(), whole.size()));
    std::vector<unsigned char> value(kSha256Size);
    ASSERT_TRUE(hash->Value(value.data()));
    whole.assign(whole.size(), 'b');
    EXPECT_EQ(test::Hex(value), million.sha256);
  }
}

// A hash that ends with a chunk handed over and never asked for its value ends with its
// thread, after hashing the chunk: the buffer must outlive the hash.
TEST(OpenSslDigestTest, Sha256BesideHashEndsWithAChunkHandedOver) {
  OpenSslDigestProvider provider;
  const std::string bytes(1 << 20, 'x');
  for (int round = 0; round < 8; ++round) {
    const std::unique_ptr<Hash> hash = provider.CreateSha256Beside();
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->Add(bytes.data(), bytes.size()));
  }
}

using test::JobEnd;
using test::JobLog;
using test::ScriptedDigestJob;

struct BothCase {
  const char* what;
  bool first_starts;
  JobEnd first_end;
  bool second_starts;
  JobEnd second_end;
  bool expected;
  // The steps that must have been taken, first the starts in order, then the finishes in any.
  std::vector<std::string> starts;
  std::vector<std::string> finishes;
};

// Both copies are opened before either is read, and then read at the same time. A side that
// fails stops the other, and no side is still running when the call returns.
TEST(OpenSslDigestTest, DigestBothReadsBothAtOnceAndStopsTheOtherOnFailure) {
  const std::vector<std::string> both_finish = {"installed finish", "shipped finish"};
  const BothCase cases[] = {
      {"both succeed",
       true,
       JobEnd::Succeeds,
       true,
       JobEnd::Succeeds,
       true,
       {"installed start", "shipped start"},
       both_finish},
      {"each waits until the other reads too",
       true,
       JobEnd::AwaitsOther,
       true,
       JobEnd::AwaitsOther,
       true,
       {"installed start", "shipped start"},
       both_finish},
      {"the installed copy cannot be opened",
       false,
       JobEnd::Succeeds,
       true,
       JobEnd::Succeeds,
       false,
       {"installed start"},
       {}},
      {"the shipped copy cannot be opened",
       true,
       JobEnd::Succeeds,
       false,
       JobEnd::Succeeds,
       false,
       {"installed start", "shipped start"},
       {}},
      {"the installed copy fails while the shipped one is read",
       true,
       JobEnd::Fails,
       true,
       JobEnd::AwaitsStop,
       false,
       {"installed start", "shipped start"},
       both_finish},
      {"the shipped copy fails while the installed one is read",
       true,
       JobEnd::AwaitsStop,
       true,
       JobEnd::Fails,
       false,
       {"installed start", "shipped start"},
       both_finish},
      {"the installed side throws",
       true,
       JobEnd::Throws,
       true,
       JobEnd::AwaitsStop,
       false,
       {"installed start", "shipped start"},
       both_finish},
      {"the shipped side throws",
       true,
       JobEnd::AwaitsStop,
       true,
       JobEnd::Throws,
       false,
       {"installed start", "shipped start"},
       both_finish},
      {"the installed copy fails after the shipped one succeeded",
       true,
       JobEnd::Fails,
       true,
       JobEnd::Succeeds,
       false,
       {"installed start", "shipped start"},
       both_finish},
  };
  for (const BothCase& c : cases) {
    SCOPED_TRACE(c.what);
    JobLog log;
    ScriptedDigestJob installed("installed", log, c.first_starts, c.first_end);
    ScriptedDigestJob shipped("shipped", log, c.second_starts, c.second_end);
    installed.Await(shipped);
    shipped.Await(installed);
    OpenSslDigestProvider provider;
    EXPECT_EQ(provider.DigestBoth(installed, shipped), c.expected);

    std::vector<std::string> steps = log.steps();
    ASSERT_GE(steps.size(), c.starts.size());
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + c.starts.size()), c.starts);
    std::vector<std::string> finishes(steps.begin() + c.starts.size(), steps.end());
    std::sort(finishes.begin(), finishes.end());
    EXPECT_EQ(finishes, c.finishes);
    for (const ScriptedDigestJob* job : {&installed, &shipped}) {
      EXPECT_EQ(job->finished(), job->finishing()) << "a side still runs after the call";
    }
    EXPECT_EQ(installed.saw_stop(), c.first_end == JobEnd::AwaitsStop);
    EXPECT_EQ(shipped.saw_stop(), c.second_end == JobEnd::AwaitsStop);
  }
}

}  // namespace
}  // namespace update_patch
