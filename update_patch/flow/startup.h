// The flow of the program: start-up, installation lookup, folder selection, confirmation.
#pragma once

#include <optional>
#include <string>

#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// Exit codes of the program.
inline constexpr int kExitNoAppData = -1;
inline constexpr int kExitDeclined = 0;
inline constexpr int kExitDone = 1;

// The settings file: the application-data folder, the brand folder, the product name and
// ".ini".
std::string SettingsFilePath(const std::string& app_data_folder, const ProgramTexts& texts,
                             char separator);

// Whether and where the installer registered the game: fills the install folder and gives
// the update mode (comparing the packs of a registered game). A settings path that does not
// fit a path buffer counts as no registration.
UpdateMode LookUpInstallation(const Platform& platform, ProgramState& state,
                              const std::string& settings_path);

// The whole program from its first step; gives the exit code.
int RunProgram(const Platform& platform, ProgramState& state);

}  // namespace update_patch
