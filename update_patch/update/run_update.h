// Update execution: the free-space check, the pack copies and the closing notices.
#pragma once

#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// Free bytes the disk must have beyond the packs: a decimal hundred million.
inline constexpr std::uint64_t kSpaceMargin = 100000000;

// Applies the update to the install folder: checks the shipped packs and the free space,
// copies the packs in list order and, for a registered game, lists them in the install
// record. Ends with one closing notice. Gives 1 after success or a failed copy, else 0.
int RunUpdate(const Platform& platform, const ProgramState& state);

}  // namespace update_patch
