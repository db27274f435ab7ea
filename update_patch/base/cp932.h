// Code page 932 text as bytes: which bytes make one character, and names compared the way
// Windows compares them.
#pragma once

#include <cstddef>
#include <string_view>

namespace update_patch {

// The first byte of a double-byte character.
inline bool IsLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// A byte that can follow a lead byte as its second byte.
inline bool IsTrailByte(unsigned char byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

// The length of the character at `i`: two for a lead byte with its second byte, else one. A
// lead byte without a valid second byte stands alone, as the code page conversion takes it.
std::size_t CharLength(std::string_view text, std::size_t i);

// Equal regardless of ASCII case, as Windows matches names. The second byte of a double-byte
// character can look like an ASCII letter, and is compared exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace update_patch
