#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "packs/seal_check.h"
#include "platform/platform.h"
#include "swap/swap_set.h"

namespace update_patch {

// Reads `source` (at `path`) from its start up to the size it has now, in chunks of the
// platform's copy size through the one copy buffer, and hands each chunk to `check` (when
// given) and to `sink`; reports the progress under `shown_as` after each chunk. Staged when
// every byte was read and passed on; ReadFailed, Rejected (not as sealed, "seal" and the
// difference), WriteFailed (the sink's failure, naming no file) or Stopped (the user asked,
// seen after a chunk) otherwise. Calls must not overlap.
StageResult ReadPack(const Platform& platform, InputFile& source, const std::string& path,
                     const std::string& shown_as, SealCheck* check,
                     const std::function<Status(const void*, std::size_t)>& sink);

// Opens the shipped file at `source` for reading into `file`: staged, or SourceUnopened with
// why ("path too long", or the open's failure, missing when there is no such file).
StageResult OpenShippedFile(Files& files, const std::string& source,
                            std::unique_ptr<InputFile>& file);

// Whether the installed pack can be replaced; CannotCreate and the probe's failure when not.
StageResult CanReplacePack(SwapSet& swap, const std::string& destination);

// Copies one pack into its staged file beside the destination, complete and on the disk, for
// `swap` to put in place; the installed pack is not touched. With a `check`, the bytes must
// match the pack's seal as they pass. Shows nothing: how it ended goes to the notices of
// update/stage_notices.h. The copy buffer is shared, so calls must not overlap.
StageResult CopyPackFile(const Platform& platform, SwapSet& swap, const std::string& destination,
                         const std::string& source, SealCheck* check = nullptr);

}  // namespace update_patch
