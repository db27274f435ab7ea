#pragma once

#include "platform/ui.h"

namespace update_patch {

class Win32Ui : public Ui {
 public:
  int ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override;
};

// The message box flags of each notice kind.
unsigned NoticeFlags(NoticeKind kind);

}  // namespace update_patch
