#pragma once

#include "platform/ui.h"
#include "platform/win32/win32_calls.h"

namespace update_patch {

class Win32Ui : public Ui {
 public:
  // `instance` is the module whose resources hold the dialog template. Makes every call
  // through `calls`, which must outlive it.
  explicit Win32Ui(HINSTANCE instance, const Win32Calls& calls = kDefaultWin32Calls)
      : instance_(instance), calls_(calls) {}

  Answer ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override;
  FolderChoice BrowseForFolder(const std::string& prompt,
                               const std::string& game_executable) override;
  void ShowPatchDialog(const PatchDialogContent& content,
                       const std::function<void()>& execute) override;
  // Dispatches at most one pending window message.
  void CopyProgress(const std::string& destination, std::uint64_t copied,
                    std::uint64_t total) override;

 private:
  HINSTANCE instance_;
  const Win32Calls& calls_;
};

// The message box flags of each notice kind.
unsigned NoticeFlags(NoticeKind kind);

}  // namespace update_patch
