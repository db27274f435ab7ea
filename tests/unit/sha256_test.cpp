#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/openssl_digest.h"
#include "support/hash_feed.h"
#include "support/known_answers.h"

namespace update_patch {
namespace {

// Through the hash that runs beside a copy on a thread of its own.
TEST(Sha256BesideTest, KnownAnswersInChunksOfEverySize) {
  OpenSslDigestProvider provider;
  EXPECT_EQ(test::Sha256KnownAnswerMismatches(provider), std::vector<std::string>());
}

// A long chunk takes the other thread a while, yet the next Add, or Value, returns only once
// it is hashed: its buffer may be overwritten right after, and the value is still that of the
// bytes handed over.
TEST(Sha256BesideTest, BufferMayBeReusedOnceAsManyAddsAsItHoldsOrValueReturned) {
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
TEST(Sha256BesideTest, HashEndsWithAChunkHandedOver) {
  OpenSslDigestProvider provider;
  const std::string bytes(1 << 20, 'x');
  for (int round = 0; round < 8; ++round) {
    const std::unique_ptr<Hash> hash = provider.CreateSha256Beside();
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->Add(bytes.data(), bytes.size()));
  }
}

}  // namespace
}  // namespace update_patch
