#pragma once

#include <optional>
#include <string>

namespace update_patch {

enum class AppDataScope { PerUser, AllUsers };

class System {
 public:
  virtual ~System() = default;

  // The application-data folder, or nothing when it cannot be found.
  virtual std::optional<std::string> AppDataFolder(AppDataScope scope) = 0;
  // The folder that holds the running executable, or nothing when its path cannot be had.
  virtual std::optional<std::string> SourceFolder() = 0;
  // The separator that joins a folder and a name.
  virtual char PathSeparator() const = 0;
  // Waits before a step is tried again.
  virtual void Wait(int milliseconds) = 0;
};

}  // namespace update_patch
