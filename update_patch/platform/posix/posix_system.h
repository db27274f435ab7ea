#pragma once

#include <functional>

#include "platform/system.h"

namespace update_patch {

// Looks up an environment variable; null when it is not set.
using Environment = std::function<const char*(const char*)>;

class PosixSystem : public System {
 public:
  explicit PosixSystem(Environment environment);

  // Per-user: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
  // All-users: /etc/xdg. A folder that does not exist cannot be found.
  std::optional<std::string> AppDataFolder(AppDataScope scope) override;
  // The folder of /proc/self/exe.
  std::optional<std::string> SourceFolder() override;
  char PathSeparator() const override { return '/'; }
  // Standard error, only when UPDATE_PATCH_DEBUG is set.
  void DebugOutput(const std::string& text) override;
  void Wait(int milliseconds) override;

 private:
  Environment environment_;
};

// The per-user folder the environment names, whether or not it exists.
std::optional<std::string> PerUserConfigFolder(const char* xdg_config_home, const char* home);

}  // namespace update_patch
