#pragma once

#include "platform/system.h"

namespace update_patch {

class Win32System : public System {
 public:
  std::optional<std::string> AppDataFolder(AppDataScope scope) override;
  std::optional<std::string> SourceFolder() override;
  char PathSeparator() const override { return '\\'; }
  void Wait(int milliseconds) override;
};

}  // namespace update_patch
