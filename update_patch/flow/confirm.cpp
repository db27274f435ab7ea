#include "flow/confirm.h"

#include "base/texts.h"
#include "update/run_update.h"

namespace update_patch {

bool ConfirmOverwrite(const Platform& platform, const ProgramState& state) {
  return platform.ui.ShowNotice(NoticeKind::YesNo, state.texts.caption,
                                texts::kOverwriteQuestion) == Answer::Yes;
}

RunOutcome ShowPatchDialog(const Platform& platform, const ProgramState& state) {
  RunOutcome outcome = RunOutcome::Cancelled;
  platform.ui.ShowPatchDialog({texts::kDialogTitle, texts::kDialogGroupText, state.install_folder},
                              [&] { outcome = RunUpdate(platform, state); });
  return outcome;
}

RunOutcome ConfirmAndUpdate(const Platform& platform, const ProgramState& state,
                            UpdateMode compared) {
  if (compared == UpdateMode::AlreadyCurrent && !ConfirmOverwrite(platform, state)) {
    return RunOutcome::Cancelled;
  }
  return ShowPatchDialog(platform, state);
}

}  // namespace update_patch
