#pragma once

#include <optional>

#include "base/program_state.h"
#include "platform/resources.h"

namespace update_patch {

// Reads the pack list bytes: names ended by NUL, up to the first empty name. Never reads past
// `data`; a name whose NUL lies beyond the end is malformed and left out. The result always
// ends with the empty end marker.
PackList ParsePackList(std::optional<ByteView> data);

// Reads the seal's bytes: the number of packs (32 bits), then for each its size (64 bits) and
// its SHA-256, numbers little-endian. Nothing without bytes. Bytes of another length than
// their count gives make a seal without entries, so no pack can pass it: a damaged seal must
// not let packs go unchecked.
std::optional<Seal> ParseSeal(std::optional<ByteView> data);

// Fills the program texts, the pack list with its names on the file system, and the seal. The
// first step of every run.
void LoadProgramTexts(Resources& resources, ProgramState& state);

}  // namespace update_patch
