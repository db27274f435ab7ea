// A SHA-256 hash fed as the copy feeds the one it runs beside it
// (DigestProvider::CreateSha256Beside): in chunks, through two buffers in turn.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "support/known_answers.h"

namespace update_patch::test {

// Feeds `message` to `hash` in chunks of `chunk` bytes, then fetches its value: in lower-case
// hexadecimal, or "" when a step failed. Each chunk is copied into one of two buffers in turn,
// and a buffer is overwritten with other bytes as soon as Hash::Add allows it, once the next
// Add has returned: a hash that still read it then would have hashed those other bytes (and
// ThreadSanitizer would tell the race).
inline std::string Sha256FedInChunks(Hash& hash, const std::string& message, std::size_t chunk) {
  std::vector<unsigned char> buffers[2] = {std::vector<unsigned char>(chunk),
                                           std::vector<unsigned char>(chunk)};
  std::vector<unsigned char>* handed_over = nullptr;  // the last chunk's, maybe still read
  std::size_t turn = 0;
  for (std::size_t at = 0; at < message.size(); at += chunk, turn ^= 1) {
    const std::size_t size = std::min(chunk, message.size() - at);
    std::vector<unsigned char>& buffer = buffers[turn];
    std::copy_n(message.data() + at, size, buffer.begin());
    if (!hash.Add(buffer.data(), size)) return "";
    if (handed_over != nullptr) std::fill(handed_over->begin(), handed_over->end(), 0xA5);
    handed_over = &buffer;
  }
  std::vector<unsigned char> value(kSha256Size);
  if (!hash.Value(value.data())) return "";
  return Hex(value);
}

}  // namespace update_patch::test
