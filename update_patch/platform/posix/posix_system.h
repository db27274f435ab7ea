#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/system.h"

namespace update_patch {

// Looks up an environment variable; null when it is not set.
using Environment = std::function<const char*(const char*)>;

// The system calls that the console's settings and system services make, held here so that a
// test can interrupt or fail any one of them.
struct PosixCalls {
  std::function<int(const char*, int)> Open = [](const char* path, int flags) {
    return ::open(path, flags);
  };
  std::function<int(int, struct stat*)> Fstat = [](int fd, struct stat* info) {
    return ::fstat(fd, info);
  };
  std::function<int(const char*, struct stat*)> Stat = [](const char* path, struct stat* info) {
    return ::stat(path, info);
  };
  std::function<int(const char*, struct stat*)> Lstat = [](const char* path, struct stat* info) {
    return ::lstat(path, info);
  };
  std::function<ssize_t(int, void*, std::size_t)> Read = [](int fd, void* buffer,
                                                            std::size_t size) {
    return ::read(fd, buffer, size);
  };
  std::function<ssize_t(const char*, char*, std::size_t)> Readlink =
      [](const char* path, char* buffer, std::size_t size) {
        return ::readlink(path, buffer, size);
      };
  std::function<int(const timespec*, timespec*)> Nanosleep = [](const timespec* wanted,
                                                                timespec* left) {
    return ::nanosleep(wanted, left);
  };
  // Never retried: Linux has released the descriptor even when close reports EINTR.
  std::function<int(int)> Close = [](int fd) { return ::close(fd); };
};

// Calls `call` again for as long as a signal interrupts it.
template <typename Call>
auto RetryOnEintr(const Call& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

struct PosixSystemOptions {
  // The settings file's path below an application-data folder ("Quenlith/larkvane.ini"), so
  // that the folder that holds it can be chosen; empty to search for nothing.
  std::string settings_file;
  PosixCalls calls;
};

class PosixSystem : public System {
 public:
  explicit PosixSystem(Environment environment);
  PosixSystem(Environment environment, PosixSystemOptions options);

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
  bool IsFolder(const std::string& path) const;
  bool HoldsSettings(const std::string& folder) const;

  Environment environment_;
  PosixSystemOptions options_;
};

// The per-user folder the environment names, whether or not it exists.
std::optional<std::string> PerUserConfigFolder(const char* xdg_config_home, const char* home);

// The absolute folders of $XDG_CONFIG_DIRS in order; /etc/xdg when it is unset or empty.
std::vector<std::string> SystemConfigFolders(const char* xdg_config_dirs);

}  // namespace update_patch
