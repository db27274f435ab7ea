// The install that the tests run the program on, in a fresh temporary folder of its own.
#pragma once

#include <string>

#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace update_patch::test {

// The game folder ("game"), the folder of the shipped packs ("shipped") and the
// application-data folder ("appdata") with the game's settings folder in it, all empty. A
// fixture holds one; a test that needs several installs makes several.
class Scene {
 public:
  Scene();

  // The fresh folder that holds the three.
  const std::string& root() const { return dir_.path(); }
  const std::string& game_folder() const { return game_; }
  const std::string& shipped_folder() const { return shipped_; }
  const std::string& app_data_folder() const { return app_data_; }
  // Makes a folder below the root, beside the three.
  std::string MakeFolder(const std::string& below) const { return dir_.MakeFolder(below); }

  std::string Game(const std::string& name) const { return game_ + TempDir::kSeparator + name; }
  std::string Shipped(const std::string& name) const {
    return shipped_ + TempDir::kSeparator + name;
  }
  void Install(const std::string& name, const std::string& bytes) const;
  void Ship(const std::string& name, const std::string& bytes) const;

  // The installer's settings file, and its writing: the [INSTALL] section's lines, or those
  // that register the game folder, which then holds the game executable as an installed game
  // does.
  std::string SettingsPath() const;
  void WriteSettings(const std::string& install_section) const;
  void RegisterGame() const;
  std::string GameExecutable() const { return Game("larkvane.exe"); }

  // Points the system at the scene's application-data folder and shipped packs.
  void Place(StandInSystem& system) const;

 private:
  TempDir dir_;
  std::string app_data_;
  std::string game_;
  std::string shipped_;
};

}  // namespace update_patch::test
