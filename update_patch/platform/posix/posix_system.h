#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/posix/posix_calls.h"
#include "platform/system.h"

namespace update_patch {

// Looks up an environment variable; null when it is not set.
using Environment = std::function<const char*(const char*)>;

struct PosixSystemOptions {
  // The settings file's path below an application-data folder ("Quenlith/larkvane.ini"), so
  // that the folder that holds it can be chosen; empty to search for nothing.
  std::string settings_file;
};

class PosixSystem : public System {
 public:
  explicit PosixSystem(Environment environment, PosixSystemOptions options = {},
                       const PosixCalls& calls = kDefaultPosixCalls);

  // The XDG base-directory search: the first of the per-user folder ($XDG_CONFIG_HOME, or
  // $HOME/.config) and the folders of $XDG_CONFIG_DIRS (default /etc/xdg) in which the
  // settings file exists. When it exists in none, per-user is the per-user folder and
  // all-users the first of $XDG_CONFIG_DIRS, each only if it is an existing folder.
  std::optional<std::string> AppDataFolder(AppDataScope scope) override;
  // The folder of /proc/self/exe.
  std::optional<std::string> SourceFolder() override;
  char PathSeparator() const override { return '/'; }
  void Wait(int milliseconds) override;

 private:
  bool HoldsSettings(const std::string& folder) const;

  Environment environment_;
  PosixSystemOptions options_;
  const PosixCalls& calls_;
};

// The per-user folder the environment names, whether or not it exists.
std::optional<std::string> PerUserConfigFolder(const char* xdg_config_home, const char* home);

// The absolute folders of $XDG_CONFIG_DIRS in order; /etc/xdg when it is unset or empty.
std::vector<std::string> SystemConfigFolders(const char* xdg_config_dirs);

}  // namespace update_patch
