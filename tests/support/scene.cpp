#include "support/scene.h"

namespace update_patch::test {

Scene::Scene()
    : app_data_(dir_.MakeFolder("appdata")),
      game_(dir_.MakeFolder("game")),
      shipped_(dir_.MakeFolder("shipped")) {
  dir_.MakeFolder(std::string("appdata") + TempDir::kSeparator + "Quenlith");
}

void Scene::Install(const std::string& name, const std::string& bytes) const {
  WriteBytes(Game(name), bytes);
}

void Scene::Ship(const std::string& name, const std::string& bytes) const {
  WriteBytes(Shipped(name), bytes);
}

std::string Scene::SettingsPath() const {
  return app_data_ + TempDir::kSeparator + "Quenlith" + TempDir::kSeparator + "larkvane.ini";
}

void Scene::WriteSettings(const std::string& install_section) const {
  WriteBytes(SettingsPath(), "[INSTALL]\r\n" + install_section);
}

void Scene::RegisterGame() const {
  WriteBytes(GameExecutable(), "MZ");
  WriteSettings("IsInstall=1\r\nInstallFold=" + game_ + "\r\n");
}

void Scene::Place(StandInSystem& system) const {
  system.per_user = app_data_;
  system.source_folder = shipped_;
}

}  // namespace update_patch::test
