// A SHA-256 hash fed as the copy feeds the one it runs beside it
// (DigestProvider::CreateSha256Beside): in chunks, through as many buffers in turn as the hash
// may hold.
#pragma once

#include <algorithm>
#include <cstddef>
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

}  // namespace update_patch::test
