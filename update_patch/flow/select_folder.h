#pragma once

#include "base/outcome.h"
#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// Lets the user pick the game folder: one that holds the game executable. Asks again after a
// folder without it. Chosen with the folder in the install folder; Cancelled when the user
// cancelled (the install folder is then empty); NoPath when the user picked something that is
// no folder.
FolderChoice::Result SelectGameFolder(const Platform& platform, ProgramState& state);

// How the run ends when SelectGameFolder gave no game folder.
RunOutcome NoFolderOutcome(FolderChoice::Result result);

// The unregistered game: the folder the user picks is compared and updated, but never
// registered, so its install record is read and not written.
RunOutcome UpdateChosenFolder(const Platform& platform, ProgramState& state);

}  // namespace update_patch
