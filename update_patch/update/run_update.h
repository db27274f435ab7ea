// Update execution: the free-space check, the pack copies and the closing notices.
#pragma once

#include "base/outcome.h"
#include "base/program_state.h"
#include "platform/platform.h"
#include "record/uninstall_info.h"
#include "swap/swap_set.h"

namespace update_patch {

// Free bytes the disk must have beyond the packs: a decimal hundred million.
inline constexpr std::uint64_t kSpaceMargin = 100000000;

// Applies the update to the install folder: checks the shipped packs and the free space,
// copies the packs in list order (each checked against the seal on the way, when the program
// has one) and, for a registered game, lists them in the install record. Ends with one
// closing notice. Updated, RecordNotUpdated, or Failed with the game as it was; Interrupted,
// with no notice, when the user asked it to stop before its last pack was put in place: what
// was put in place is put back and what was staged removed.
RunOutcome RunUpdate(const Platform& platform, const ProgramState& state);

// How the install record's save within an update ended.
enum class RecordSave {
  Saved,        // the new record is in place; the swap makes it final or puts the old one back
  Refused,      // the record must not or cannot be replaced; it stays as it was
  WriteFailed,  // a write failed; the old record stays as it was
};

// Stages the record's new bytes beside it and puts them in place within `swap`, as the update
// run does before it puts the packs, through the swap's steps a pack takes. Shows nothing but
// the debug line of a failure: a refused record is told with UnInstallInfo::WarnCannotCreate
// once the files around it are in place.
RecordSave PutRecord(const Platform& platform, UnInstallInfo& record, SwapSet& swap);

}  // namespace update_patch
