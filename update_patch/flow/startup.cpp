#include "flow/startup.h"

#include "base/paths.h"
#include "base/texts.h"
#include "flow/confirm.h"
#include "flow/program_texts.h"
#include "flow/select_folder.h"
#include "flow/verify_packs.h"
#include "packs/compare_packs.h"

namespace update_patch {

namespace {

constexpr char kInstallSection[] = "INSTALL";
constexpr char kIsInstallKey[] = "IsInstall";
constexpr char kInstallFoldKey[] = "InstallFold";

std::optional<std::string> FindAppDataFolder(System& system) {
  std::optional<std::string> folder = system.AppDataFolder(AppDataScope::PerUser);
  if (!folder) folder = system.AppDataFolder(AppDataScope::AllUsers);
  return folder;
}

RunOutcome Dispatch(const Platform& platform, ProgramState& state) {
  switch (state.update_mode) {
    case UpdateMode::Unregistered:
      return UpdateChosenFolder(platform, state);
    case UpdateMode::NeedsUpdate:
    case UpdateMode::AlreadyCurrent:
      return ConfirmAndUpdate(platform, state, state.update_mode);
  }
  return RunOutcome::Cancelled;
}

// The first steps of every run: the texts, then the settings file's path in the
// application-data folder. Nothing when there is no such folder, which has then been told.
std::optional<std::string> FindSettingsFile(const Platform& platform, ProgramState& state) {
  LoadProgramTexts(platform.resources, state);
  const std::optional<std::string> app_data = FindAppDataFolder(platform.system);
  if (!app_data) {
    platform.ui.ShowNotice(NoticeKind::Error, state.texts.caption, texts::kNoAppData);
    return std::nullopt;
  }
  return SettingsFilePath(*app_data, state.texts, platform.system.PathSeparator());
}

}  // namespace

int ExitCode(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::NoAppData:
      return kExitNoAppData;
    case RunOutcome::Declined:
      return kExitDeclined;
    default:
      return kExitDone;
  }
}

std::string SettingsFilePath(const std::string& app_data_folder, const ProgramTexts& texts,
                             char separator) {
  return JoinPath(JoinPath(app_data_folder, texts.brandName, separator), texts.productName + ".ini",
                  separator);
}

namespace {

// What the settings file says of the game.
enum class Registration {
  None,   // unregistered: no settings file, or no installer's flag in it
  Game,   // registered, in a folder that holds the game executable: the install folder now
  Stale,  // registered, in a folder that does not, which is not used
};

Registration ReadRegistration(const Platform& platform, ProgramState& state,
                              const std::string& settings_path) {
  if (!FitsBuffer(settings_path, kMaxPath) || !platform.files.Exists(settings_path)) {
    return Registration::None;
  }
  const int is_install =
      platform.settings.ReadInt(kInstallSection, kIsInstallKey, -1, settings_path);
  // The installer's flag counts by its low 8 bits only.
  if ((is_install & 0xFF) != 1) return Registration::None;
  const std::string folder =
      platform.settings.ReadString(kInstallSection, kInstallFoldKey, "", kMaxPath, settings_path);
  // The settings file outlives a game that was moved or uninstalled; packs written to its
  // folder would update no game, so the folder must pass the folder browser's test.
  const bool holds_game = HoldsGame(platform, state, folder);
  platform.ui.TellRegistration(settings_path, folder, state.texts.productName + ".exe", holds_game);
  if (!holds_game) return Registration::Stale;
  state.install_folder = folder;
  return Registration::Game;
}

}  // namespace

UpdateMode LookUpInstallation(const Platform& platform, ProgramState& state,
                              const std::string& settings_path) {
  if (ReadRegistration(platform, state, settings_path) != Registration::Game) {
    return UpdateMode::Unregistered;
  }
  return ComparePacks(platform, state);
}

RunOutcome RunProgram(const Platform& platform, ProgramState& state) {
  const std::optional<std::string> settings_path = FindSettingsFile(platform, state);
  if (!settings_path) return RunOutcome::NoAppData;
  if (platform.ui.ShowNotice(NoticeKind::Question, state.texts.caption, texts::kSaveDataWarning) ==
      Answer::No) {
    return RunOutcome::Declined;
  }
  state.update_mode = LookUpInstallation(platform, state, *settings_path);
  return Dispatch(platform, state);
}

CheckOutcome CheckForUpdate(
    const Platform& platform, ProgramState& state,
    const std::function<void(const std::string& name, PackCheck check)>& report) {
  const std::optional<std::string> settings_path = FindSettingsFile(platform, state);
  if (!settings_path) return CheckOutcome::NoAppData;
  const Registration registration = ReadRegistration(platform, state, *settings_path);
  if (registration != Registration::Game) {
    const FolderChoice::Result chosen = SelectGameFolder(platform, state);
    // No folder offered at all: the stale registration is all there is to tell.
    if (registration == Registration::Stale && chosen == FolderChoice::Result::NoPath &&
        state.install_folder.empty()) {
      return CheckOutcome::StaleRegistration;
    }
    if (chosen == FolderChoice::Result::Cancelled) return CheckOutcome::Cancelled;
    if (chosen != FolderChoice::Result::Chosen) return CheckOutcome::NoFolder;
  }
  bool missing = false;
  const bool current =
      CheckPackWays(platform, state, [&](const std::string& name, PackCheck check) {
        missing = missing || check == PackCheck::NoFullPack;
        report(name, check);
      });
  if (registration == Registration::Game)
    state.update_mode = current ? UpdateMode::AlreadyCurrent : UpdateMode::NeedsUpdate;
  if (missing) return CheckOutcome::CannotCompare;
  return current ? CheckOutcome::Current : CheckOutcome::UpdateNeeded;
}

}  // namespace update_patch
