#pragma once

#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// Lets the user pick the game folder: one that holds the game executable. Asks again after a
// folder without it. True with the folder in the install folder; false when the user
// cancelled (the install folder is then empty) or picked something that is no folder.
bool SelectGameFolder(const Platform& platform, ProgramState& state);

// The unregistered game: the folder the user picks is compared and updated, but never
// registered, so its install record is read and not written.
void UpdateChosenFolder(const Platform& platform, ProgramState& state);

}  // namespace update_patch
