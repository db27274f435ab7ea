// The start-up on each real layer, with its own settings reader and files: a registered folder
// that no longer holds the game is not used, and the folder chosen instead is updated.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contract/layer_under_test.h"
#include "flow/startup.h"
#include "support/stand_ins.h"

namespace update_patch::contract {
namespace {

const char* const kPacks[] = {"csv.pac", "data.pac", "patch.pac"};
constexpr char kRecord[] = "F larkvane.exe;\r\n";

// A game with older packs, new ones beside the program, and the application-data folder with
// the settings folder, on a fresh layer and folder.
class Install {
 public:
  Install() : system_(layer_->system()) {
    for (const std::string& folder :
         {app_data_, app_data_ + Separator() + "Quenlith", game_, shipped_, stale_}) {
      layer_->MakeFolder(folder);
    }
    system_.per_user = app_data_;
    system_.source_folder = shipped_;
    resources_.texts = {
        {2001, "caption"}, {2002, "prompt"}, {2003, "Quenlith"}, {2004, "larkvane"}};
    const std::string list = std::string("csv.pac\0data.pac\0patch.pac\0\0\0", 29);
    resources_.pack_list.emplace(list.begin(), list.end());
    layer_->WriteFile(In(game_, "larkvane.exe"), "MZ");
    layer_->WriteFile(In(game_, "Setup.dat"), kRecord);
    for (const char* name : kPacks) {
      layer_->WriteFile(In(game_, name), std::string("old ") + name);
      layer_->WriteFile(In(shipped_, name), std::string("new ") + name);
    }
  }

  char Separator() const { return layer_->nature().separator; }
  std::string In(const std::string& folder, const std::string& name) const {
    return folder + Separator() + name;
  }
  const std::string& game() const { return game_; }
  const std::string& stale() const { return stale_; }
  LayerUnderTest& layer() { return *layer_; }
  test::StandInUi& ui() { return ui_; }

  void Register(const std::string& install_section) {
    layer_->WriteFile(In(In(app_data_, "Quenlith"), "larkvane.ini"),
                      "[INSTALL]\r\nIsInstall=1\r\n" + install_section);
  }
  RunOutcome Run() {
    const Platform platform{
        ui_,     layer_->files(), layer_->disk(), layer_->settings(), layer_->digest(),
        system_, resources_};
    return RunProgram(platform, state_);
  }
  const ProgramState& state() const { return state_; }

  // Every file below the folder, by name, with its bytes.
  std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> found;
    for (const std::string& name : test::ListFolder(folder)) {
      found[name] = layer_->ReadFile(In(folder, name)).value_or("(no file)");
    }
    return found;
  }

 private:
  const std::unique_ptr<LayerUnderTest> layer_ = MakeLayerUnderTest();
  const std::string app_data_ = layer_->Path("appdata");
  const std::string game_ = layer_->Path("game");
  const std::string shipped_ = layer_->Path("shipped");
  const std::string stale_ = layer_->Path("stale");
  test::StandInUi ui_;
  test::StandInSystem system_;
  test::StandInResources resources_;
  ProgramState state_;
};

TEST(StartupContract, ARegisteredGameIsUpdatedWhereItIsRegistered) {
  Install install;
  install.Register("InstallFold=" + install.game() + "\r\n");
  install.ui().Reply(Answer::Yes).Execute(true);
  EXPECT_EQ(install.Run(), RunOutcome::Updated);
  EXPECT_EQ(install.state().update_mode, UpdateMode::NeedsUpdate);
  EXPECT_TRUE(install.ui().browsers().empty());
  const std::map<std::string, std::string> expected = {
      {"Setup.dat", std::string(kRecord) + "F csv.pac;\r\nF data.pac;\r\nF patch.pac;\r\n"},
      {"csv.pac", "new csv.pac"},
      {"data.pac", "new data.pac"},
      {"larkvane.exe", "MZ"},
      {"patch.pac", "new patch.pac"}};
  EXPECT_EQ(install.Contents(install.game()), expected);
}

// A settings file that outlived its game (moved or uninstalled) names a folder without the
// game: the folder browser opens as for an unregistered game, and the folder chosen there is
// updated, without a record line, while the registered folder is left as it was.
TEST(StartupContract, ARegisteredFolderWithoutTheGameIsNotUsed) {
  struct Case {
    const char* what;
    const char* install_fold;  // below the stale folder; null for an empty value
    const char* file;          // a file to make there first, or null
  };
  const Case cases[] = {
      {"an empty folder", nullptr, nullptr},
      {"a folder that does not exist", "missing", nullptr},
      {"a file", "file", "file"},
      {"a folder without the executable", "", "data.pac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install install;
    if (c.file != nullptr) install.layer().WriteFile(install.In(install.stale(), c.file), "older");
    std::string folder;
    if (c.install_fold != nullptr) {
      folder = *c.install_fold ? install.In(install.stale(), c.install_fold) : install.stale();
    }
    install.Register("InstallFold=" + folder + "\r\n");
    const std::map<std::string, std::string> stale_before = install.Contents(install.stale());
    install.ui()
        .Reply(Answer::Yes)
        .Choose({FolderChoice::Result::Chosen, install.game()})
        .Execute(true);
    EXPECT_EQ(install.Run(), RunOutcome::Updated);
    EXPECT_EQ(install.state().update_mode, UpdateMode::Unregistered);
    ASSERT_EQ(install.ui().registrations.size(), 1u);
    EXPECT_EQ(install.ui().registrations[0].folder, folder);
    EXPECT_FALSE(install.ui().registrations[0].holds_game);
    EXPECT_EQ(install.ui().browsers().size(), 1u);
    const std::map<std::string, std::string> expected = {{"Setup.dat", kRecord},
                                                         {"csv.pac", "new csv.pac"},
                                                         {"data.pac", "new data.pac"},
                                                         {"larkvane.exe", "MZ"},
                                                         {"patch.pac", "new patch.pac"}};
    EXPECT_EQ(install.Contents(install.game()), expected);
    EXPECT_EQ(install.Contents(install.stale()), stale_before);
  }
}

}  // namespace
}  // namespace update_patch::contract
