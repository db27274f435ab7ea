#pragma once

#include <cstddef>
#include <memory>

namespace update_patch {

inline constexpr std::size_t kSha1Size = 20;

// One SHA-1 computation. Released when destroyed.
class Sha1Hash {
 public:
  virtual ~Sha1Hash() = default;

  // False when the bytes could not be added: the value would then be of other input.
  virtual bool Add(const void* data, std::size_t size) = 0;
  // Writes the 20-byte value; false when it cannot be fetched.
  virtual bool Value(unsigned char* digest) = 0;
};

// A provider context from which hashes are made. Released when destroyed.
class DigestContext {
 public:
  virtual ~DigestContext() = default;

  // Null when no SHA-1 hash can be created.
  virtual std::unique_ptr<Sha1Hash> CreateSha1() = 0;
};

class DigestProvider {
 public:
  virtual ~DigestProvider() = default;

  // Null when no context can be had.
  virtual std::unique_ptr<DigestContext> AcquireContext() = 0;
};

}  // namespace update_patch
