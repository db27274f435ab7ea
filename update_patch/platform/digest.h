#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "base/program_state.h"

namespace update_patch {

// One hash computation, SHA-1 or SHA-256, with whatever the platform needs for it. Released
// when destroyed.
class Hash {
 public:
  virtual ~Hash() = default;

  // False when the bytes could not be added: the value would then be of other input. A hash
  // made to run beside a copy may return before the bytes are hashed (ChunksHeld).
  virtual bool Add(const void* data, std::size_t size) = 0;
  // Writes the value, kSha1Size or kSha256Size bytes; false when it cannot be fetched.
  virtual bool Value(unsigned char* digest) = 0;
  // How many of the latest chunks added the hash may still be reading once Add returned: their
  // bytes must stay as they are until as many more Adds, or Value, returned. So a reader that
  // hands over every chunk it reads takes one buffer more than this, in turn.
  virtual std::size_t ChunksHeld() const { return 0; }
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
  virtual std::unique_ptr<Hash> CreateSha1() = 0;
  // A SHA-256 hash for bytes that a copy reads anyway, which the platform may compute on a
  // thread of its own while the copy goes on (Hash::Add); null when none can be set up.
  virtual std::unique_ptr<Hash> CreateSha256Beside() = 0;
  // Both digests of a pack, the installed copy's (`first`) and the shipped copy's: true when
  // both were computed. `second` starts only after `first` started, and nothing is taken from
  // it unless `first` succeeds; `first` is finished on the calling thread. The two may be read at
  // the same time; when one fails the other is stopped, and neither runs on once this returns.
  virtual bool DigestBoth(DigestJob& first, DigestJob& second) = 0;
};

}  // namespace update_patch
