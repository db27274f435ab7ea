#include "flow/select_folder.h"

#include "base/paths.h"
#include "base/texts.h"
#include "flow/confirm.h"
#include "packs/compare_packs.h"

namespace update_patch {

bool HoldsGame(const Platform& platform, const ProgramState& state, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string candidate =
      JoinPath(folder, state.texts.productName + ".exe", platform.system.PathSeparator());
  return FitsBuffer(candidate, kMaxPath) && platform.files.Exists(candidate);
}

FolderChoice::Result SelectGameFolder(const Platform& platform, ProgramState& state) {
  const std::string executable = state.texts.productName + ".exe";
  for (;;) {
    const FolderChoice choice = platform.ui.BrowseForFolder(state.texts.browsePrompt, executable);
    switch (choice.result) {
      case FolderChoice::Result::Cancelled:
        state.install_folder.clear();
        return choice.result;
      case FolderChoice::Result::NoPath:
        return choice.result;
      case FolderChoice::Result::Chosen:
        break;
    }
    state.install_folder = choice.folder;
    if (HoldsGame(platform, state, state.install_folder)) return FolderChoice::Result::Chosen;
    platform.ui.ShowNotice(NoticeKind::Error, state.texts.caption, texts::kNotAGameFolder);
  }
}

RunOutcome NoFolderOutcome(FolderChoice::Result result) {
  return result == FolderChoice::Result::Cancelled ? RunOutcome::Cancelled : RunOutcome::Failed;
}

RunOutcome UpdateChosenFolder(const Platform& platform, ProgramState& state) {
  const FolderChoice::Result chosen = SelectGameFolder(platform, state);
  if (chosen != FolderChoice::Result::Chosen) return NoFolderOutcome(chosen);
  return ConfirmAndUpdate(platform, state, ComparePacks(platform, state));
}

}  // namespace update_patch
