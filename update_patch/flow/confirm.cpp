#include "flow/confirm.h"

#include "base/texts.h"
#include "update/run_update.h"

namespace update_patch {

bool ConfirmOverwrite(const Platform& platform, const ProgramState& state) {
  return platform.ui.ShowNotice(NoticeKind::YesNo, state.texts.caption,
                                texts::kOverwriteQuestion) == Answer::Yes;
}

void ShowPatchDialog(const Platform& platform, const ProgramState& state) {
  platform.ui.ShowPatchDialog({texts::kDialogTitle, texts::kDialogGroupText, state.installFolder},
                              [&] { RunUpdate(platform, state); });
}

void ConfirmAndUpdate(const Platform& platform, const ProgramState& state, UpdateMode compared) {
  if (compared == UpdateMode::AlreadyCurrent && !ConfirmOverwrite(platform, state)) return;
  ShowPatchDialog(platform, state);
}

}  // namespace update_patch
