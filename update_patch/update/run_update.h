// Update execution: the free-space check, the pack copies and the closing notices.
#pragma once

#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// Free bytes the disk must have beyond the packs: a decimal hundred million.
inline constexpr std::uint64_t kSpaceMargin = 100000000;

// How an update run ended.
enum class UpdateResult {
  NotStarted,        // a shipped pack or the free space was missing; nothing was written
  Failed,            // the packs could not be put in place; the game is as it was
  RecordNotUpdated,  // the packs are in place, but the install record could not be updated
  Updated,           // the packs are in place and, for a registered game, recorded
};

// Applies the update to the install folder: checks the shipped packs and the free space,
// copies the packs in list order (each checked against the seal on the way, when the program
// has one) and, for a registered game, lists them in the install record. Ends with one
// closing notice.
UpdateResult RunUpdate(const Platform& platform, const ProgramState& state);

}  // namespace update_patch
