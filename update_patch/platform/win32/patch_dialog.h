#pragma once

#include <functional>

#include "platform/ui.h"
#include "platform/win32/win32_calls.h"

namespace update_patch {

// The dialog procedure of "PATCH". It never lets an exception into user32.
INT_PTR CALLBACK PatchDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// Runs "PATCH" modally with no owner, making every call through `calls`. The dialog is started
// with an initialisation value of 0, so its procedure reaches the content, the execute step
// and the calls through process-wide state.
void RunPatchDialog(HINSTANCE instance, const PatchDialogContent& content,
                    const std::function<void()>& execute, const Win32Calls& calls);

}  // namespace update_patch
