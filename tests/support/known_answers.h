// The SHA-1 examples of FIPS 180, for every digest the tests check.
#pragma once

#include <string>
#include <vector>

namespace update_patch::test {

struct Sha1KnownAnswer {
  const char* what;
  std::string message;
  const char* sha1;  // in lower-case hexadecimal
};

inline const Sha1KnownAnswer kSha1KnownAnswers[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"448 bits, two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// Lower-case hexadecimal, as the known answers are written.
inline std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace update_patch::test
