#include "flow/startup.h"

#include "base/paths.h"
#include "base/texts.h"
#include "flow/confirm.h"
#include "flow/program_texts.h"
#include "flow/select_folder.h"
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

void Dispatch(const Platform& platform, ProgramState& state) {
  switch (state.updateMode) {
    case UpdateMode::Unregistered:
      UpdateChosenFolder(platform, state);
      break;
    case UpdateMode::NeedsUpdate:
    case UpdateMode::AlreadyCurrent:
      ConfirmAndUpdate(platform, state, state.updateMode);
      break;
  }
}

}  // namespace

std::string SettingsFilePath(const std::string& app_data_folder, const ProgramTexts& texts,
                             char separator) {
  return JoinPath(JoinPath(app_data_folder, texts.brandName, separator), texts.productName + ".ini",
                  separator);
}

UpdateMode LookUpInstallation(const Platform& platform, ProgramState& state,
                              const std::string& settings_path) {
  if (!FitsBuffer(settings_path, kMaxPath) || !platform.files.Exists(settings_path)) {
    return UpdateMode::Unregistered;
  }
  const int is_install =
      platform.settings.ReadInt(kInstallSection, kIsInstallKey, -1, settings_path);
  // The installer's flag counts by its low 8 bits only.
  if ((is_install & 0xFF) != 1) return UpdateMode::Unregistered;
  state.installFolder =
      platform.settings.ReadString(kInstallSection, kInstallFoldKey, "", kMaxPath, settings_path);
  return ComparePacks(platform, state);
}

int RunProgram(const Platform& platform, ProgramState& state) {
  LoadProgramTexts(platform.resources, state);

  const std::optional<std::string> app_data = FindAppDataFolder(platform.system);
  if (!app_data) {
    platform.ui.ShowNotice(NoticeKind::Error, state.texts.caption, texts::kNoAppData);
    return kExitNoAppData;
  }
  if (platform.ui.ShowNotice(NoticeKind::Question, state.texts.caption, texts::kSaveDataWarning) ==
      Answer::No) {
    return kExitDeclined;
  }

  const std::string settings_path =
      SettingsFilePath(*app_data, state.texts, platform.system.PathSeparator());
  state.updateMode = LookUpInstallation(platform, state, settings_path);
  Dispatch(platform, state);
  return kExitDone;
}

}  // namespace update_patch
