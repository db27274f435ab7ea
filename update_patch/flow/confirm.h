#pragma once

#include "base/outcome.h"
#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// Asks whether to update packs that are already current. True only for Yes.
bool ConfirmOverwrite(const Platform& platform, const ProgramState& state);

// Shows the install folder in the confirmation dialog; its execute button runs the update.
// Cancelled when the dialog was closed without it.
RunOutcome ShowPatchDialog(const Platform& platform, const ProgramState& state);

// The last step before the game folder is written: the overwrite question for current packs,
// then the confirmation dialog.
RunOutcome ConfirmAndUpdate(const Platform& platform, const ProgramState& state,
                            UpdateMode compared);

}  // namespace update_patch
