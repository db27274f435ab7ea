#pragma once

#include "platform/settings.h"

namespace update_patch {

class Win32Settings : public Settings {
 public:
  int ReadInt(const std::string& section, const std::string& key, int fallback,
              const std::string& path) override;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback, std::size_t capacity,
                         const std::string& path) override;
};

}  // namespace update_patch
