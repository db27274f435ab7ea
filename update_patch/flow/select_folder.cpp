#include "flow/select_folder.h"

#include "base/paths.h"
#include "base/texts.h"
#include "flow/confirm.h"
#include "packs/compare_packs.h"

namespace update_patch {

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
    // A folder or a file of that name will do. A candidate that does not fit a path buffer
    // cannot be looked for, so that folder is no game folder.
    const std::string candidate =
        JoinPath(state.install_folder, executable, platform.system.PathSeparator());
    if (FitsBuffer(candidate, kMaxPath) && platform.files.Exists(candidate)) {
      return FolderChoice::Result::Chosen;
    }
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
