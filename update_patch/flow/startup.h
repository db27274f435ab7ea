// The flow of the program: start-up, installation lookup, folder selection, confirmation.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "base/program_state.h"
#include "flow/verify_packs.h"
#include "platform/platform.h"

namespace update_patch {

// Exit codes of the Windows program.
inline constexpr int kExitNoAppData = -1;
inline constexpr int kExitDeclined = 0;
inline constexpr int kExitDone = 1;

// The Windows program's exit code for how its run ended: -1 without an application-data
// folder, 0 after the save-data warning was declined, 1 for every other end.
int ExitCode(RunOutcome outcome);

// The settings file: the application-data folder, the brand folder, the product name and
// ".ini".
std::string SettingsFilePath(const std::string& app_data_folder, const ProgramTexts& texts,
                             char separator);

// Whether and where the installer registered the game: fills the install folder and gives
// the update mode (comparing the packs of a registered game). A settings path that does not
// fit a path buffer counts as no registration, and so does a registered folder that does not
// hold the game executable (a game moved or uninstalled), which is not taken.
UpdateMode LookUpInstallation(const Platform& platform, ProgramState& state,
                              const std::string& settings_path);

// The whole program from its first step; gives how it ended.
RunOutcome RunProgram(const Platform& platform, ProgramState& state);

// The program's first steps up to the comparison, asking nothing: no save-data warning, and for
// an unregistered game only the folder browser. Then tells `report` how an update would make
// each pack (CheckPackWays). Current or UpdateNeeded; CannotCompare when a pack's full pack is
// not beside the program (without deltas that could stand for it); NoAppData without an
// application-data folder; StaleRegistration when the registered folder does not hold the game
// and the browser offered no folder at all; Cancelled, or Failed for something that is no
// game folder, when the browser gave none. Nothing is written.
CheckOutcome CheckForUpdate(
    const Platform& platform, ProgramState& state,
    const std::function<void(const std::string& name, PackCheck check)>& report);

}  // namespace update_patch
