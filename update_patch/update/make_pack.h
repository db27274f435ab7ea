// The ways the update makes a pack where the program was built with deltas: its full pack
// beside the program, the installed pack left as it is, or a delta applied to it.
#pragma once

#include <cstddef>
#include <string>

#include "base/program_state.h"
#include "platform/platform.h"
#include "swap/swap_set.h"

namespace update_patch {

enum class PackWay {
  Full,     // the full pack beside the program is copied
  Current,  // the installed pack is already the new one and is left as it is
  Delta,    // a delta beside the program makes the new pack from the installed one
  None,     // nothing beside the program makes it from the installed bytes
};

struct PackPlan {
  PackWay way = PackWay::Full;
  const SealedDelta* delta = nullptr;  // for Delta: the seal's entry
  std::string delta_path;              // for Delta: beside the program
  // Unless staged: NoWay for None, with the installed pack's size and SHA-256 in words, or why
  // the installed pack could not be read.
  StageResult result;
};

// How the pack at `index` of the list, installed at `installed`, is made: Full whenever its full
// pack is beside the program (`full_beside`) or the program has no deltas; otherwise from the
// installed pack's size and SHA-256, read whole, which the progress shows: Current, Delta with
// a delta in `source_folder` whose base they are, or None.
PackPlan PlanPack(const Platform& platform, const ProgramState& state, std::size_t index,
                  const std::string& installed, const std::string& source_folder, bool full_beside);

// Stages the pack `sealed` at `installed` from the installed pack, its base, and the delta at
// `delta_path`, hashed as it is written and checked against the seal as a copy is, for `swap`
// to put in place. A delta that is damaged, malformed or makes other bytes is Rejected, and a
// base that is no longer the delta's too, before its first byte is written.
StageResult StageFromDelta(const Platform& platform, SwapSet& swap, const std::string& installed,
                           const std::string& delta_path, const SealedPack& sealed,
                           const SealedDelta& delta);

// Writes the pack `sealed` to `output` from `base` and the delta `delta`, each window's bytes
// hashed as they are written, shown in the progress under `shown_as`: staged when the bytes are
// the sealed pack's, Rejected ("seal", what differs) when not, or how the decoder or a write
// failed. The bytes written before a refusal are the caller's to discard.
StageResult WriteFromDelta(const Platform& platform, InputFile& base, const std::string& base_path,
                           InputFile& delta, const std::string& delta_path,
                           const SealedPack& sealed, OutputFile& output,
                           const std::string& shown_as);

// The SHA-256 in hexadecimal, for the debug output.
std::string Hex(const Sha256& digest);

}  // namespace update_patch
