#include "flow/confirm.h"

#include "update/run_update.h"

namespace update_patch {

namespace {

constexpr char kOverwriteQuestion[] =
    "既に更新処理が行われています。\r\n上書き処理を行いますか？";
constexpr char kDialogTitle[] = "更新処理";
constexpr char kDialogGroupText[] = "下記のインストール先に更新処理を行います。";

}  // namespace

bool ConfirmOverwrite(const Platform& platform, const ProgramState& state) {
  return platform.ui.ShowNotice(NoticeKind::YesNo, state.texts.caption, kOverwriteQuestion) ==
         kIdYes;
}

void ShowPatchDialog(const Platform& platform, const ProgramState& state) {
  platform.ui.ShowPatchDialog({kDialogTitle, kDialogGroupText, state.installFolder},
                              [&] { RunUpdate(platform, state); });
}

void ConfirmAndUpdate(const Platform& platform, const ProgramState& state, UpdateMode compared) {
  if (compared == UpdateMode::AlreadyCurrent && !ConfirmOverwrite(platform, state)) return;
  ShowPatchDialog(platform, state);
}

}  // namespace update_patch
