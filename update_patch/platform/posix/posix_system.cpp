#include "platform/posix/posix_system.h"

#include <utility>

#include "base/paths.h"

namespace update_patch {

std::optional<std::string> PerUserConfigFolder(const char* xdg_config_home, const char* home) {
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') return std::string(xdg_config_home);
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
  return std::nullopt;
}

std::vector<std::string> SystemConfigFolders(const char* xdg_config_dirs) {
  if (xdg_config_dirs == nullptr || xdg_config_dirs[0] == '\0') return {"/etc/xdg"};
  std::vector<std::string> folders;
  const std::string list(xdg_config_dirs);
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = list.find(':', start);
    const std::string entry = list.substr(start, colon - start);
    // Relative entries are invalid by the base-directory rules and are ignored.
    if (!entry.empty() && entry[0] == '/') folders.push_back(entry);
    if (colon == std::string::npos) return folders;
    start = colon + 1;
  }
}

PosixSystem::PosixSystem(Environment environment, PosixSystemOptions options,
                         const PosixCalls& calls)
    : environment_(std::move(environment)), options_(std::move(options)), calls_(calls) {}

// As the program's own existence check: whatever stands at the name, a dangling link too.
bool PosixSystem::HoldsSettings(const std::string& folder) const {
  if (options_.settings_file.empty()) return false;
  const std::string path = JoinPath(folder, options_.settings_file, '/');
  struct stat info {};
  return RetryOnEintr([&] { return calls_.Lstat(path.c_str(), &info); }) == 0;
}

std::optional<std::string> PosixSystem::AppDataFolder(AppDataScope scope) {
  const std::optional<std::string> per_user =
      PerUserConfigFolder(environment_("XDG_CONFIG_HOME"), environment_("HOME"));
  const std::vector<std::string> system_folders =
      SystemConfigFolders(environment_("XDG_CONFIG_DIRS"));

  std::vector<std::string> search;
  if (scope == AppDataScope::PerUser && per_user) search.push_back(*per_user);
  search.insert(search.end(), system_folders.begin(), system_folders.end());
  for (const std::string& folder : search) {
    if (HoldsSettings(folder)) return folder;
  }

  // No settings anywhere: the folder an installer would have written them to.
  if (scope == AppDataScope::PerUser) {
    if (per_user && IsFolder(*per_user, calls_)) return per_user;
    return std::nullopt;
  }
  for (const std::string& folder : system_folders) {
    if (IsFolder(folder, calls_)) return folder;
  }
  return std::nullopt;
}

// The running program's own path comes from a link only Linux has; another system needs its own
// way here.
#ifndef __linux__
#error "PosixSystem::SourceFolder finds the program through /proc/self/exe, which only Linux has"
#endif

std::optional<std::string> PosixSystem::SourceFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = RetryOnEintr(
        [&] { return calls_.Readlink("/proc/self/exe", buffer.data(), buffer.size()); });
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

void PosixSystem::Wait(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted sleep goes on for the time it has left, so a signal never shortens it.
  while (calls_.Nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace update_patch
