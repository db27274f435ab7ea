/*
 * Reads INI values through the profile calls, which report a missing file or key only by giving
 * back the fallback.
 */
#include "platform/win32/win32_settings.h"

#include <vector>

namespace update_patch {

int Win32Settings::ReadInt(const std::string& section, const std::string& key, int fallback,
                           const std::string& path) {
  // A fallback of -1 comes back as 0xFFFFFFFF, and the cast makes it -1 again.
  return static_cast<int>(
      calls_.GetPrivateProfileIntA(section.c_str(), key.c_str(), fallback, path.c_str()));
}

std::string Win32Settings::ReadString(const std::string& section, const std::string& key,
                                      const std::string& fallback, std::size_t capacity,
                                      const std::string& path) {
  // With no room, buffer.back() below would have no element.
  if (capacity == 0) return std::string();
  std::vector<char> buffer(capacity, '\0');
  // The capacity includes the terminator: 4 cuts "Games" to "Gam".
  calls_.GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                                  static_cast<DWORD>(capacity), path.c_str());
  buffer.back() = '\0';
  return std::string(buffer.data());
}

}  // namespace update_patch
