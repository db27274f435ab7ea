/*
 * Declares the INI reader, which keeps no state but a reference to the call table, so every read
 * goes back to the profile calls.
 */
#pragma once

#include "platform/settings.h"
#include "platform/win32/win32_calls.h"

namespace update_patch {

class Win32Settings : public Settings {
 public:
  // Makes every call through `calls`, which must outlive it.
  explicit Win32Settings(const Win32Calls& calls = kDefaultWin32Calls) : calls_(calls) {}

  int ReadInt(const std::string& section, const std::string& key, int fallback,
              const std::string& path) override;
  // The capacity counts the terminator, and zero gives an empty string.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback, std::size_t capacity,
                         const std::string& path) override;

 private:
  const Win32Calls& calls_;
};

}  // namespace update_patch
