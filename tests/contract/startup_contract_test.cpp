// The start-up on each real layer, with its own settings reader and files: a registered folder
// that no longer holds the game is not used, and the folder chosen instead is updated.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "contract/install_on_layer.h"
#include "flow/startup.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace update_patch::contract {
namespace {

const char* const kPacks[] = {"csv.pac", "data.pac", "patch.pac"};
constexpr char kRecord[] = "F larkvane.exe;\r\n";

// A game with older packs, new ones beside the program, and the application-data folder with
// the settings folder, on a fresh layer and folder.
class Install : public InstallOnLayer {
 public:
  Install() {
    // The start-up finds the texts, the folder and the mode itself.
    state() = ProgramState{};
    for (const std::string& folder : {app_data_, In(app_data_, "Quenlith"), stale_}) {
      layer().MakeFolder(folder);
    }
    system().per_user = app_data_;
    resources().texts = {
        {2001, "caption"}, {2002, "prompt"}, {2003, "Quenlith"}, {2004, "larkvane"}};
    const std::string list = std::string("csv.pac\0data.pac\0patch.pac\0\0\0", 29);
    resources().pack_list.emplace(list.begin(), list.end());
    layer().WriteFile(Installed("larkvane.exe"), "MZ");
    layer().WriteFile(Installed("Setup.dat"), kRecord);
    for (const char* name : kPacks) {
      layer().WriteFile(Installed(name), std::string("old ") + name);
      layer().WriteFile(Shipped(name), std::string("new ") + name);
    }
  }

  const std::string& stale() const { return stale_; }

  void Register(const std::string& install_section) {
    layer().WriteFile(In(In(app_data_, "Quenlith"), "larkvane.ini"),
                      "[INSTALL]\r\nIsInstall=1\r\n" + install_section);
  }
  RunOutcome Run() { return RunProgram(platform(), state()); }

 private:
  const std::string app_data_ = layer().Path("appdata");
  const std::string stale_ = layer().Path("stale");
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
  EXPECT_EQ(test::FolderContents(install.game()), expected);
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
    const std::map<std::string, std::string> stale_before = test::FolderContents(install.stale());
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
    EXPECT_EQ(test::FolderContents(install.game()), expected);
    EXPECT_EQ(test::FolderContents(install.stale()), stale_before);
  }
}

}  // namespace
}  // namespace update_patch::contract
