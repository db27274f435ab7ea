#include "flow/confirm.h"

#include <optional>

#include "base/texts.h"
#include "update/run_update.h"

namespace update_patch {

namespace {

RunOutcome OutcomeOf(UpdateResult result) {
  switch (result) {
    case UpdateResult::NotStarted:
    case UpdateResult::Failed:
      return RunOutcome::Failed;
    case UpdateResult::RecordNotUpdated:
      return RunOutcome::RecordNotUpdated;
    case UpdateResult::Updated:
      return RunOutcome::Updated;
  }
  return RunOutcome::Failed;
}

}  // namespace

bool ConfirmOverwrite(const Platform& platform, const ProgramState& state) {
  return platform.ui.ShowNotice(NoticeKind::YesNo, state.texts.caption,
                                texts::kOverwriteQuestion) == Answer::Yes;
}

RunOutcome ShowPatchDialog(const Platform& platform, const ProgramState& state) {
  std::optional<UpdateResult> result;
  platform.ui.ShowPatchDialog({texts::kDialogTitle, texts::kDialogGroupText, state.install_folder},
                              [&] { result = RunUpdate(platform, state); });
  return result ? OutcomeOf(*result) : RunOutcome::Cancelled;
}

RunOutcome ConfirmAndUpdate(const Platform& platform, const ProgramState& state,
                            UpdateMode compared) {
  if (compared == UpdateMode::AlreadyCurrent && !ConfirmOverwrite(platform, state)) {
    return RunOutcome::Cancelled;
  }
  return ShowPatchDialog(platform, state);
}

}  // namespace update_patch
