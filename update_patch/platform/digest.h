#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace update_patch {

inline constexpr std::size_t kSha1Size = 20;

// One SHA-1 computation, with whatever the platform needs for it. Released when destroyed.
class Sha1Hash {
 public:
  virtual ~Sha1Hash() = default;

  // False when the bytes could not be added: the value would then be of other input.
  virtual bool Add(const void* data, std::size_t size) = 0;
  // Writes the 20-byte value; false when it cannot be fetched.
  virtual bool Value(unsigned char* digest) = 0;
};

// One file's digest, as the steps compute it, in two halves: the platform decides when and on
// which thread each half runs.
class DigestJob {
 public:
  virtual ~DigestJob() = default;

  // Opens the file and sets up its hash; false when there will be no digest.
  virtual bool Start() = 0;
  // After Start: reads the file whole into the hash, fetches the value and releases all it
  // holds. False on any failure, and soon after `stop` is set, without reading on.
  virtual bool Finish(const std::atomic<bool>& stop) = 0;
};

class DigestProvider {
 public:
  virtual ~DigestProvider() = default;

  // Null when no SHA-1 hash can be set up.
  virtual std::unique_ptr<Sha1Hash> CreateSha1() = 0;
  // Both digests of a pack, the installed copy's (`first`) and the shipped copy's: true when
  // both were computed. `second` starts only after `first` started, and nothing is taken from
  // it unless `first` succeeds. The two may be read at the same time; when one fails the other
  // is stopped, and neither runs on once this returns.
  virtual bool DigestBoth(DigestJob& first, DigestJob& second) = 0;
};

}  // namespace update_patch
