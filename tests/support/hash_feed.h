// A SHA-256 hash fed as the copy feeds the one it runs beside it
// (DigestProvider::CreateSha256Beside): in chunks, through as many buffers in turn as the hash
// may hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "support/known_answers.h"

namespace update_patch::test {

// Feeds `message` to `hash` in chunks of `chunk` bytes, then fetches its value: in lower-case
// hexadecimal, or "" when a step failed. Each chunk is copied into one of hash.ChunksHeld() + 1
// buffers in turn, and a buffer is overwritten with other bytes as soon as Hash::Add allows it:
// a hash that still read it then would have hashed those other bytes (and ThreadSanitizer
// would tell the race).
inline std::string Sha256FedInChunks(Hash& hash, const std::string& message, std::size_t chunk) {
  const std::size_t held = hash.ChunksHeld();
  std::vector<std::vector<unsigned char>> buffers(held + 1, std::vector<unsigned char>(chunk));
  for (std::size_t at = 0, turn = 0; at < message.size(); at += chunk, ++turn) {
    const std::size_t size = std::min(chunk, message.size() - at);
    std::vector<unsigned char>& buffer = buffers[turn % buffers.size()];
    std::copy_n(message.data() + at, size, buffer.begin());
    if (!hash.Add(buffer.data(), size)) return "";
    // The chunk handed over `held` Adds before this one is let go now.
    if (turn >= held) {
      std::vector<unsigned char>& released = buffers[(turn - held) % buffers.size()];
      std::fill(released.begin(), released.end(), 0xA5);
    }
  }
  std::vector<unsigned char> value(kSha256Size);
  if (!hash.Value(value.data())) return "";
  return Hex(value);
}

// Every FIPS 180 SHA-256 example through the provider's hash beside a copy, fed as a copy feeds
// it: in chunks that split the blocks (64 bytes) every way, and whole; the empty one is a hash
// with nothing added. What differs, a line each; none when all match. One byte at a time only
// up to 100,000 bytes: a million hand-overs, or calls under emulation, take long.
inline std::vector<std::string> Sha256KnownAnswerMismatches(DigestProvider& provider) {
  std::vector<std::string> mismatches;
  for (const Sha256KnownAnswer& answer : kSha256KnownAnswers) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{63}, std::size_t{64},
                                    std::size_t{65532}, std::size_t{1} << 20}) {
      if (chunk == 1 && answer.message.size() > 100000) continue;
      const std::unique_ptr<Hash> hash = provider.CreateSha256Beside();
      const std::string found = hash ? Sha256FedInChunks(*hash, answer.message, chunk) : "";
      if (found != answer.sha256) {
        mismatches.push_back(std::string(answer.what) + ", chunks of " + std::to_string(chunk) +
                             ": " + (found.empty() ? "no value" : found));
      }
    }
  }
  return mismatches;
}

}  // namespace update_patch::test
