#pragma once

#include <string>
#include <utility>

#include "platform/posix/posix_system.h"
#include "platform/settings.h"

namespace update_patch {

// The settings file read from disk on every call, as the private-profile calls do.
class PosixSettings : public Settings {
 public:
  explicit PosixSettings(const PosixCalls& calls = kDefaultPosixCalls) : calls_(calls) {}

  int ReadInt(const std::string& section, const std::string& key, int fallback,
              const std::string& path) override;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback, std::size_t capacity,
                         const std::string& path) override;

 private:
  const PosixCalls& calls_;
};

// The bytes of the regular file at `path`. Anything else, or any failure on the way, reads as
// an empty file, as Windows reads a settings file it cannot read: every key then takes its
// default. Never blocks on a FIFO or a device.
std::string ReadSettingsFile(const std::string& path, const PosixCalls& calls);

}  // namespace update_patch
