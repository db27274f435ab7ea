#pragma once

#include "platform/ui.h"

namespace update_patch {

class Win32Ui : public Ui {
 public:
  int ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override;
  // Dispatches at most one pending window message.
  void CopyProgress(const std::string& destination, std::uint64_t copied,
                    std::uint64_t total) override;
};

// The message box flags of each notice kind.
unsigned NoticeFlags(NoticeKind kind);

}  // namespace update_patch
