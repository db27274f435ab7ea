#pragma once

#include "platform/system.h"
#include "platform/win32/win32_calls.h"

namespace update_patch {

class Win32System : public System {
 public:
  // Makes every call through `calls`, which must outlive it.
  explicit Win32System(const Win32Calls& calls = kDefaultWin32Calls) : calls_(calls) {}

  std::optional<std::string> AppDataFolder(AppDataScope scope) override;
  std::optional<std::string> SourceFolder() override;
  char PathSeparator() const override { return '\\'; }
  void Wait(int milliseconds) override;

 private:
  const Win32Calls& calls_;
};

}  // namespace update_patch
