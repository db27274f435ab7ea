#include "flow/select_folder.h"

#include "base/paths.h"
#include "base/texts.h"
#include "flow/confirm.h"
#include "packs/compare_packs.h"

namespace update_patch {

bool SelectGameFolder(const Platform& platform, ProgramState& state) {
  const std::string executable = state.texts.productName + ".exe";
  for (;;) {
    const FolderChoice choice = platform.ui.BrowseForFolder(state.texts.browsePrompt, executable);
    switch (choice.result) {
      case FolderChoice::Result::Cancelled:
        state.installFolder.clear();
        return false;
      case FolderChoice::Result::NoPath:
        return false;
      case FolderChoice::Result::Chosen:
        break;
    }
    state.installFolder = choice.folder;
    // A folder or a file of that name will do. A candidate that does not fit a path buffer
    // cannot be looked for, so that folder is no game folder.
    const std::string candidate =
        JoinPath(state.installFolder, executable, platform.system.PathSeparator());
    if (FitsBuffer(candidate, kMaxPath) && platform.files.Exists(candidate)) return true;
    platform.ui.ShowNotice(NoticeKind::Error, state.texts.caption, texts::kNotAGameFolder);
  }
}

void UpdateChosenFolder(const Platform& platform, ProgramState& state) {
  if (!SelectGameFolder(platform, state)) return;
  ConfirmAndUpdate(platform, state, ComparePacks(platform, state));
}

}  // namespace update_patch
