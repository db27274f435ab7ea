// The SHA-1 and SHA-256 examples of FIPS 180, for every digest the tests check.
#pragma once

#include <string>
#include <vector>

namespace update_patch::test {

// The digest is text of 40 characters, two for each of the 20 bytes.
struct Sha1KnownAnswer {
  const char* what;
  std::string message;
  const char* sha1;  // in lower-case hexadecimal
};

// The 448-bit message is 56 bytes: with the padding's marker byte and 8-byte length it needs 65,
// one more than a block holds, so the padding spills into a second block. The million bytes fill
// exactly 15,625 blocks of 64, which leaves the padding a block of its own.
inline const Sha1KnownAnswer kSha1KnownAnswers[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"448 bits, two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

struct Sha256KnownAnswer {
  const char* what;
  std::string message;
  const char* sha256;  // in lower-case hexadecimal
};

// The same messages as for SHA-1, since both hashes use 64-byte blocks and the same padding.
inline const Sha256KnownAnswer kSha256KnownAnswers[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits, two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Lower-case hexadecimal, as the known answers are written.
inline std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    // High half first, and always two digits: 0x0A gives "0a", so leading zeros are kept.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace update_patch::test
