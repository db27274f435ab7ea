#pragma once

#include "base/outcome.h"
#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// Whether `folder` holds the game executable, as a folder the user picks must: a file or a
// folder of that name. No folder (an empty path) holds it, nor one whose candidate path does
// not fit a path buffer, since it cannot be looked for.
bool HoldsGame(const Platform& platform, const ProgramState& state, const std::string& folder);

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
