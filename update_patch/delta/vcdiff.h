// Applying a delta: the new file that a VCDIFF stream (RFC 3284) makes from a base. Both files
// are read with positioned reads, never whole, so memory stays flat whatever their sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/files.h"
#include "swap/stage_result.h"

namespace update_patch {

// The largest target window the decoder holds, xdelta3's own hard maximum: a stream that asks
// for a larger one is refused, never allocated.
inline constexpr std::size_t kMaxTargetWindow = std::size_t{1} << 24;

// What else the decoder holds, whatever the sizes of the files: each of a window's three
// sections (data, instructions, addresses) is read through a buffer of kDeltaSectionBuffer
// bytes, the headers through one of kDeltaHeaderBuffer, and the base's short copies through a
// cache of kBaseCacheBlocks blocks of kBaseCacheBlock bytes; a copy of a block or more reads
// straight into the window. A stream with VCD_TARGET windows holds the previous window too.
inline constexpr std::size_t kDeltaSectionBuffer = std::size_t{1} << 16;
inline constexpr std::size_t kDeltaHeaderBuffer = 256;
inline constexpr std::size_t kBaseCacheBlock = std::size_t{1} << 16;
inline constexpr std::size_t kBaseCacheBlocks = 4;

// Takes the target's bytes, in order. The bytes stay as they are only during the call.
// Anything but Staged stops the decoding, and the decoder returns it as it is.
using DeltaSink = std::function<StageResult(const unsigned char* data, std::size_t size)>;

// Decodes `delta` against `base` and hands the whole target to `sink`, each window once it is
// complete and its checksum, where the stream has one, holds. Staged when every window was
// handed on; ReadFailed for a read of either file that failed ("read" and its path); Rejected
// for a stream that is malformed, cut short, asks for what the decoder does not do (secondary
// compression, a code table of its own, a window over kMaxTargetWindow) or whose checksum
// differs ("delta", the delta's path, and what is wrong in words, for the debug output);
// otherwise what the sink returned.
StageResult ApplyDelta(InputFile& base, const std::string& base_path, InputFile& delta,
                       const std::string& delta_path, const DeltaSink& sink);

}  // namespace update_patch
