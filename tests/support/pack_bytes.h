// The bytes of a pack that a test copies.
#pragma once

#include <cstddef>
#include <string>

namespace update_patch::test {

// `size` bytes that differ at every offset of a copy's chunk, so that a misplaced or repeated
// chunk shows; another seed gives other bytes at every offset.
inline std::string PackBytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 8));
  return bytes;
}

}  // namespace update_patch::test
