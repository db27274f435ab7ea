#pragma once

#include <optional>

#include "base/program_state.h"
#include "platform/resources.h"

namespace update_patch {

// Reads the pack list bytes: names ended by NUL, up to the first empty name. Never reads past
// `data`; a name whose NUL lies beyond the end is malformed and left out. The result always
// ends with the empty end marker.
PackList ParsePackList(std::optional<ByteView> data);

// Fills the program texts and the pack list. The first step of every run.
void LoadProgramTexts(Resources& resources, ProgramState& state);

}  // namespace update_patch
