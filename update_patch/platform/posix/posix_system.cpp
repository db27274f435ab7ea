#include "platform/posix/posix_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/posix/text_encoding.h"
#include <utility>
#include <vector>

namespace update_patch {

namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::string> PerUserConfigFolder(const char* xdg_config_home, const char* home) {
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') return std::string(xdg_config_home);
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
  return std::nullopt;
}

PosixSystem::PosixSystem(Environment environment) : environment_(std::move(environment)) {}

std::optional<std::string> PosixSystem::AppDataFolder(AppDataScope scope) {
  std::optional<std::string> folder =
      scope == AppDataScope::PerUser
          ? PerUserConfigFolder(environment_("XDG_CONFIG_HOME"), environment_("HOME"))
          : std::optional<std::string>("/etc/xdg");
  if (!folder || !IsFolder(*folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> PosixSystem::SourceFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(length));
      const std::size_t slash = path.find_last_of('/');
      if (slash == std::string::npos) return std::nullopt;
      path.resize(slash == 0 ? 1 : slash);
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

void PosixSystem::DebugOutput(const std::string& text) {
  if (environment_("UPDATE_PATCH_DEBUG") == nullptr) return;
  std::fprintf(stderr, "%s\n", Cp932ToUtf8(text).c_str());
}

}  // namespace update_patch

namespace update_patch {

void PosixSystem::Wait(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace update_patch
