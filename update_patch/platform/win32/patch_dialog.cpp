#include "platform/win32/patch_dialog.h"

#include "resources/resource_ids.h"

namespace update_patch {

namespace {

// The dialog that is open; set only while RunPatchDialog runs.
const PatchDialogContent* g_content = nullptr;
const std::function<void()>* g_execute = nullptr;
const Win32Calls* g_calls = &kDefaultWin32Calls;

INT_PTR HandleMessage(const Win32Calls& calls, HWND dialog, UINT message, WPARAM wparam) {
  switch (message) {
    case WM_INITDIALOG:
      if (g_content != nullptr) {
        calls.SetDlgItemTextA(dialog, IDC_FOLDER, g_content->folder.c_str());
        calls.SetWindowTextA(dialog, g_content->title.c_str());
        calls.SetDlgItemTextA(dialog, -1, g_content->group_text.c_str());
      }
      // The platform then gives the focus to the first tab stop, the execute button.
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          // Hidden first, so the update's notices stand alone and no second press can come.
          calls.EndDialog(dialog, 0);
          if (g_execute != nullptr) (*g_execute)();
          return TRUE;
        case IDCANCEL:
          calls.EndDialog(dialog, 0);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_DESTROY:
      // Both have no further effect on a dialog that is already ended and being destroyed.
      calls.EndDialog(dialog, 0);
      calls.DestroyWindow(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR CALLBACK PatchDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  try {
    return HandleMessage(*g_calls, dialog, message, wparam);
  } catch (...) {
    // The message was ours; its failure must not unwind through the platform's code.
    return message == WM_COMMAND || message == WM_INITDIALOG || message == WM_DESTROY;
  }
}

void RunPatchDialog(HINSTANCE instance, const PatchDialogContent& content,
                    const std::function<void()>& execute, const Win32Calls& calls) {
  g_content = &content;
  g_execute = &execute;
  g_calls = &calls;
  calls.DialogBoxParamA(instance, IDD_PATCH, nullptr, PatchDialogProc, 0);
  g_content = nullptr;
  g_execute = nullptr;
  g_calls = &kDefaultWin32Calls;
}

}  // namespace update_patch
