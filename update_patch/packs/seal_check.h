// The seal: whether a shipped pack is the one the program was built with, checked on the bytes
// that pass as a pack is read through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/program_state.h"
#include "platform/platform.h"
#include "swap/stage_result.h"

namespace update_patch {

// Checks one shipped pack against its entry of the seal while its bytes pass anyway, as the
// copy reads them: the size first, then the SHA-256 of every byte, which runs beside the
// reads where the platform can (DigestProvider::CreateSha256Beside).
class SealCheck {
 public:
  // `sealed` is the pack's entry; null when the seal has none for it, which no pack passes.
  SealCheck(DigestProvider& digest, const SealedPack* sealed);
  // Takes the size and SHA-256 of whatever passes, to be compared afterwards (sha256()).
  static SealCheck Taking(DigestProvider& digest);

  // Whether a pack of `size` bytes can be the sealed one, and its hash could be set up.
  bool Begin(std::uint64_t size);
  // Adds the next bytes of the pack. The bytes of the latest ChunksHeld() Adds must stay as
  // they are until as many more Adds, or End, returned.
  bool Add(const void* data, std::size_t size);
  // After a Begin that succeeded: how many chunks the hash may still be reading (Hash).
  std::size_t ChunksHeld() const;
  // After the last bytes: whether all of them have the sealed SHA-256.
  bool End();

  // What differs, once a step said false, in words for the debug output: "size 5242880,
  // sealed 50331648", "SHA-256 differs"...
  const std::string& difference() const { return difference_; }
  // After an End that succeeded: the size and SHA-256 of the bytes that passed.
  std::uint64_t size() const { return size_; }
  const Sha256& sha256() const { return value_; }

 private:
  SealCheck(DigestProvider& digest, const SealedPack* sealed, bool taking);
  bool Differs(std::string what);

  DigestProvider& digest_;
  const SealedPack* sealed_;
  const bool taking_;
  std::uint64_t size_ = 0;
  Sha256 value_ = {};
  std::unique_ptr<Hash> hash_;
  std::string difference_;
};

// Reads `source` (at `path`) from its start up to the size it has now, in chunks of the
// platform's copy size through the one copy buffer, and hands each chunk to `check` (when
// given) and to `sink`; reports the progress under `shown_as` after each chunk. Staged when
// every byte was read and passed on; ReadFailed, Rejected (not as sealed, "seal" and the
// difference), WriteFailed (the sink's failure, naming no file) or Stopped (the user asked,
// seen after a chunk) otherwise. Calls must not overlap.
StageResult ReadPack(const Platform& platform, InputFile& source, const std::string& path,
                     const std::string& shown_as, SealCheck* check,
                     const std::function<Status(const void*, std::size_t)>& sink);

}  // namespace update_patch
