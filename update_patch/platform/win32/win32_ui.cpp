/*
 * Shows notices, the folder browser and the patch dialog, and keeps windows responsive during a
 * copy. Notices go straight to MessageBoxA, while the browser and dialog run in their own
 * functions with the same call table.
 */
#include "platform/win32/win32_ui.h"

#include "platform/win32/folder_browser.h"
#include "platform/win32/patch_dialog.h"

namespace update_patch {

unsigned NoticeFlags(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::Warning:
      return MB_ICONWARNING | MB_TOPMOST;
    case NoticeKind::Error:
      return MB_ICONERROR | MB_TOPMOST;
    case NoticeKind::Question:
      return MB_ICONQUESTION | MB_YESNO | MB_TOPMOST;
    case NoticeKind::YesNo:
      return MB_YESNO | MB_TOPMOST;
    case NoticeKind::Plain:
      break;
  }
  // Plain notices end up here, with no icon and MessageBoxA's default OK button.
  return MB_TOPMOST;
}

Answer Win32Ui::ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) {
  switch (calls_.MessageBoxA(nullptr, text.c_str(), title.c_str(), NoticeFlags(kind))) {
    case IDOK:
      return Answer::Ok;
    case IDYES:
      return Answer::Yes;
    case IDNO:
      return Answer::No;
    // MessageBoxA returns 0 when it cannot show the box.
    default:
      return Answer::NotShown;
  }
}

FolderChoice Win32Ui::BrowseForFolder(const std::string& prompt,
                                      const std::string& game_executable) {
  return RunFolderBrowser(prompt, game_executable, calls_);
}

void Win32Ui::ShowPatchDialog(const PatchDialogContent& content,
                              const std::function<void()>& execute) {
  RunPatchDialog(instance_, content, execute, calls_);
}

void Win32Ui::CopyProgress(const std::string&, std::uint64_t, std::uint64_t) {
  MSG message;
  // Takes at most one waiting message per call and never waits for one, so the copy goes on at
  // once.
  if (calls_.PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    calls_.TranslateMessage(&message);
    calls_.DispatchMessageA(&message);
  }
}

}  // namespace update_patch
