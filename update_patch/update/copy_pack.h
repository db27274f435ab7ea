#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "packs/seal_check.h"
#include "platform/platform.h"
#include "swap/swap_set.h"

namespace update_patch {

// How reading a pack through ended.
enum class ReadEnd {
  Complete,
  ReadFailed,   // a read or the size failed, or the pack ended before its size
  NotAsSealed,  // the pack is not the one its seal names
  SinkFailed,   // what was read could not be passed on
};

// How reading a pack through ended and, for a failed read or sink, the failure.
struct PackRead {
  ReadEnd end = ReadEnd::Complete;
  CallFailure failed;  // a read's names the pack's path; a sink's names none
};

// Reads `source` (at `path`) from its start up to the size it has now, in chunks of the
// platform's copy size through the one copy buffer, and hands each chunk to `check` (when
// given) and to `sink`; reports the progress under `shown_as` after each chunk. Calls must
// not overlap.
PackRead ReadPack(const Platform& platform, InputFile& source, const std::string& path,
                  const std::string& shown_as, SealCheck* check,
                  const std::function<Status(const void*, std::size_t)>& sink);

// Opens the shipped pack at `source` for reading; nothing when it cannot, with the debug line
// that says why.
std::unique_ptr<InputFile> OpenShippedPack(const Platform& platform, const std::string& source);

// Whether the installed pack can be replaced; warns, titled `caption`, when it cannot.
bool CanReplacePack(const Platform& platform, const std::string& caption, SwapSet& swap,
                    const std::string& destination);

// Copies one pack into its staged file beside the destination, complete and on the disk, for
// `swap` to put in place; the installed pack is not touched. With a `check`, the bytes must
// match the pack's seal as they pass. Every failure shows one warning titled `caption`, but
// for a pack that does not match its seal, which the caller reports; the debug output names
// the call that failed, or what differs from the seal. The copy buffer is shared, so calls
// must not overlap.
bool CopyPackFile(const Platform& platform, const std::string& caption, SwapSet& swap,
                  const std::string& destination, const std::string& source,
                  SealCheck* check = nullptr);

}  // namespace update_patch
