#include "flow/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"
#include "support/scene.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using test::FakePlatform;
using test::FileOp;
using test::RecordedNotice;
using namespace test::expected;

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    scene_.Place(fake_.system);
    test::WriteBytes(scene_.GameExecutable(), "MZ");
    for (const char* name : kPackNames) {
      scene_.Install(name, name);
      scene_.Ship(name, name);
    }
  }

  RunOutcome Run(Answer answer = Answer::Yes) {
    fake_.ui.Reply(answer);
    return RunProgram(fake_.platform(), state_);
  }
  bool PacksAreShipped() const {
    for (const char* name : kPackNames) {
      if (test::ReadBytes(scene_.Game(name)) != test::ReadBytes(scene_.Shipped(name))) {
        return false;
      }
    }
    return true;
  }

  test::Scene scene_;
  FakePlatform fake_;
  ProgramState state_;
};

TEST_F(StartupTest, NoApplicationDataFolderEndsTheRun) {
  fake_.system.per_user.reset();
  EXPECT_EQ(RunProgram(fake_.platform(), state_), RunOutcome::NoAppData);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Error, kCaption, kNoAppData}}));
  EXPECT_TRUE(fake_.files.calls().empty());
}

TEST_F(StartupTest, AllUsersFolderServesWhenThereIsNoPerUserFolder) {
  fake_.system.per_user.reset();
  fake_.system.all_users = scene_.app_data_folder();
  scene_.RegisterGame();
  fake_.ui.Reply(Answer::Yes).Reply(Answer::No);
  EXPECT_EQ(RunProgram(fake_.platform(), state_), RunOutcome::Cancelled);
  EXPECT_EQ(state_.update_mode, UpdateMode::AlreadyCurrent);
}

TEST_F(StartupTest, DecliningTheSaveDataWarningEndsTheRunBeforeTheSettings) {
  scene_.RegisterGame();
  EXPECT_EQ(Run(Answer::No), RunOutcome::Declined);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Question, kCaption, kSaveDataWarning}}));
  EXPECT_TRUE(fake_.files.calls().empty());
  EXPECT_EQ(state_.install_folder, "");
}

TEST_F(StartupTest, AcceptingWithoutSettingsFileIsUnregistered) {
  fake_.ui.Choose({FolderChoice::Result::Cancelled, ""});
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(fake_.ui.browsers().size(), 1u);
  EXPECT_EQ(state_.update_mode, UpdateMode::Unregistered);
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Exists), std::vector<std::string>{scene_.SettingsPath()});
  EXPECT_EQ(fake_.ui.notices().size(), 1u);
}

struct RegistrationCase {
  const char* install_section;
  UpdateMode expected;
};

TEST_F(StartupTest, RegistrationFollowsTheLowEightBitsOfIsInstall) {
  const RegistrationCase cases[] = {
      {"IsInstall=1\r\n", UpdateMode::AlreadyCurrent},
      {"IsInstall=257\r\n", UpdateMode::AlreadyCurrent},
      {"IsInstall=0x101\r\n", UpdateMode::AlreadyCurrent},
      {"isinstall = 1 \r\n", UpdateMode::AlreadyCurrent},
      {"IsInstall=0\r\n", UpdateMode::Unregistered},
      {"IsInstall=2\r\n", UpdateMode::Unregistered},
      {"IsInstall=-1\r\n", UpdateMode::Unregistered},
      {"IsInstall=\r\n", UpdateMode::Unregistered},
      {"InstallFlag=1\r\n", UpdateMode::Unregistered},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.install_section);
    scene_.WriteSettings(std::string(c.install_section) + "InstallFold=" + scene_.game_folder() +
                         "\r\n");
    FakePlatform fake;
    scene_.Place(fake.system);
    fake.ui.Reply(Answer::Yes);
    if (c.expected == UpdateMode::AlreadyCurrent) fake.ui.Reply(Answer::No);
    if (c.expected == UpdateMode::Unregistered)
      fake.ui.Choose({FolderChoice::Result::Cancelled, ""});
    ProgramState state;
    EXPECT_EQ(RunProgram(fake.platform(), state), RunOutcome::Cancelled);
    EXPECT_EQ(state.update_mode, c.expected);
    EXPECT_EQ(state.install_folder,
              c.expected == UpdateMode::Unregistered ? "" : scene_.game_folder());
    EXPECT_EQ(fake.ui.registrations.size(), c.expected == UpdateMode::Unregistered ? 0u : 1u);
  }
}

TEST_F(StartupTest, InstallFolderIsUsedAsRead) {
  // No trimming inside, no case folding: the folder as the settings file spells it.
  const std::string folder = scene_.MakeFolder("game/Two  Blanks");
  test::WriteBytes(folder + "/larkvane.exe", "MZ");
  scene_.WriteSettings("IsInstall=1\r\nInstallFold=" + folder + "\r\n");
  fake_.ui.Execute(false);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(state_.install_folder, folder);
  EXPECT_EQ(state_.update_mode, UpdateMode::NeedsUpdate);
  EXPECT_EQ(fake_.ui.registrations, (std::vector<test::StandInUi::Registration>{
                                        {scene_.SettingsPath(), folder, "larkvane.exe", true}}));
}

TEST_F(StartupTest, LongInstallFolderIsCutTo259Bytes) {
  const std::string folder(300, 'f');
  scene_.WriteSettings("IsInstall=1\r\nInstallFold=" + folder + "\r\n");
  fake_.ui.Choose({FolderChoice::Result::Cancelled, ""});
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  ASSERT_EQ(fake_.ui.registrations.size(), 1u);
  EXPECT_EQ(fake_.ui.registrations[0].folder, folder.substr(0, 259));
  // The cut folder cannot hold the game: its candidate does not fit a path buffer.
  EXPECT_FALSE(fake_.ui.registrations[0].holds_game);
}

// A settings file outlives a game that was moved or uninstalled. Its folder holds no game, so
// the game is asked for as an unregistered one is, and nothing is written where the settings
// point: the update goes to the folder chosen, and adds no record line, as for an unregistered
// game.
TEST_F(StartupTest, RegisteredFolderWithoutTheGameOpensTheFolderBrowser) {
  const std::string stale = scene_.MakeFolder("stale");
  struct Case {
    const char* what;
    std::string install_fold;  // the line's value
    std::function<void()> lay_out;
  };
  const Case cases[] = {
      {"an empty folder", "", [] {}},
      {"no folder at all", "", nullptr},
      {"a folder that does not exist", stale + "/missing", [] {}},
      {"a file", stale + "/file", [&] { test::WriteBytes(stale + "/file", "a file"); }},
      {"a folder without the executable", stale,
       [&] {
         for (const char* name : kPackNames) test::WriteBytes(stale + "/" + name, "older");
         test::WriteBytes(stale + "/Setup.dat", "F csv.pac;\r\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene_.WriteSettings(c.lay_out ? "IsInstall=1\r\nInstallFold=" + c.install_fold + "\r\n"
                                   : std::string("IsInstall=1\r\n"));
    if (c.lay_out) c.lay_out();
    test::WriteBytes(scene_.Game("data.pac"), "older");
    FakePlatform fake;
    scene_.Place(fake.system);
    fake.ui.Reply(Answer::Yes)
        .Choose({FolderChoice::Result::Chosen, scene_.game_folder()})
        .Execute(true);
    ProgramState state;
    const std::map<std::string, std::string> before = test::FolderContents(stale);
    EXPECT_EQ(RunProgram(fake.platform(), state), RunOutcome::Updated);
    EXPECT_EQ(state.update_mode, UpdateMode::Unregistered);
    EXPECT_EQ(fake.ui.registrations,
              (std::vector<test::StandInUi::Registration>{
                  {scene_.SettingsPath(), c.install_fold, "larkvane.exe", false}}));
    EXPECT_EQ(fake.ui.browsers().size(), 1u);
    EXPECT_EQ(fake.ui.dialogs(),
              (std::vector<PatchDialogContent>{{kDialogTitle, kDialogText, scene_.game_folder()}}));
    EXPECT_TRUE(PacksAreShipped());
    EXPECT_FALSE(test::PathExists(scene_.Game("Setup.dat")));
    EXPECT_EQ(test::FolderContents(stale), before);
    for (const std::string& created : fake.files.PathsOf(FileOp::Create)) {
      EXPECT_EQ(created.rfind(scene_.game_folder() + "/", 0), 0u) << created;
    }
    // No pack of the empty folder was looked for in the root.
    EXPECT_EQ(fake.files.PathsOf(FileOp::Exists)[0], scene_.SettingsPath());
    for (const std::string& looked_at : fake.files.PathsOf(FileOp::Exists)) {
      EXPECT_NE(looked_at.rfind("/csv.pac", 0), 0u) << looked_at;
    }
    ::unlink((stale + "/file").c_str());
  }
}

TEST_F(StartupTest, SettingsPathThatDoesNotFitIsUnregistered) {
  // Folder, "/Quenlith/larkvane.ini" and the NUL in 260 bytes; extra slashes pad the folder.
  const std::size_t rest = std::string("/Quenlith/larkvane.ini").size();
  fake_.system.per_user = scene_.app_data_folder() +
                          std::string(kMaxPath - rest - scene_.app_data_folder().size(), '/');
  scene_.RegisterGame();
  fake_.ui.Choose({FolderChoice::Result::Cancelled, ""});
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(state_.update_mode, UpdateMode::Unregistered);
  EXPECT_TRUE(fake_.files.calls().empty());
  EXPECT_EQ(fake_.ui.browsers().size(), 1u);

  fake_.system.per_user->pop_back();
  state_ = ProgramState();
  fake_.ui.Reply(Answer::Yes).Reply(Answer::No);  // the overwrite question comes second
  EXPECT_EQ(RunProgram(fake_.platform(), state_), RunOutcome::Cancelled);
  EXPECT_EQ(state_.update_mode, UpdateMode::AlreadyCurrent);
}

PatchDialogContent DialogFor(const std::string& folder) {
  return {kDialogTitle, kDialogText, folder};
}

TEST_F(StartupTest, PacksThatDifferGoStraightToTheDialogAndItsUpdate) {
  scene_.RegisterGame();
  test::WriteBytes(scene_.Game("data.pac"), "older");
  test::WriteBytes(scene_.Game("Setup.dat"), "F larkvane.exe;\r\n");
  fake_.ui.Execute(true);
  EXPECT_EQ(Run(), RunOutcome::Updated);
  EXPECT_EQ(state_.update_mode, UpdateMode::NeedsUpdate);
  EXPECT_EQ(fake_.ui.dialogs(), std::vector<PatchDialogContent>{DialogFor(scene_.game_folder())});
  EXPECT_TRUE(PacksAreShipped());
  EXPECT_EQ(test::ReadBytes(scene_.Game("Setup.dat")),
            "F larkvane.exe;\r\nF csv.pac;\r\nF data.pac;\r\nF patch.pac;\r\n");
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Question, kCaption, kSaveDataWarning},
                                         {NoticeKind::Plain, kCaption, kFinished}}));
}

TEST_F(StartupTest, ClosingTheDialogWritesNothing) {
  scene_.RegisterGame();
  test::WriteBytes(scene_.Game("data.pac"), "older");
  fake_.ui.Execute(false);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(fake_.ui.dialogs().size(), 1u);
  EXPECT_EQ(test::ReadBytes(scene_.Game("data.pac")), "older");
  EXPECT_FALSE(test::PathExists(scene_.Game("Setup.dat")));
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
  EXPECT_EQ(fake_.ui.notices().size(), 1u);
}

TEST_F(StartupTest, CurrentPacksAskBeforeTheDialog) {
  const std::pair<Answer, bool> answers[] = {
      {Answer::No, false}, {Answer::NotShown, false}, {Answer::Yes, true}};
  for (const auto& [answer, dialog] : answers) {
    SCOPED_TRACE(static_cast<int>(answer));
    scene_.RegisterGame();
    test::FakePlatform fake;
    scene_.Place(fake.system);
    fake.ui.Reply(Answer::Yes).Reply(answer);
    if (dialog) fake.ui.Execute(true);
    ProgramState state;
    EXPECT_EQ(RunProgram(fake.platform(), state),
              dialog ? RunOutcome::Updated : RunOutcome::Cancelled);
    ASSERT_GE(fake.ui.notices().size(), 2u);
    EXPECT_EQ(fake.ui.notices()[1],
              (RecordedNotice{NoticeKind::YesNo, kCaption, kOverwriteQuestion}));
    EXPECT_EQ(fake.ui.dialogs().size(), dialog ? 1u : 0u);
    if (dialog) {
      // Updated again, but an up-to-date game's record is left alone.
      EXPECT_EQ(fake.ui.notices().back().text, kFinished);
      EXPECT_FALSE(test::PathExists(scene_.Game("Setup.dat")));
      EXPECT_FALSE(fake.files.PathsOf(FileOp::Create).empty());
    } else {
      EXPECT_EQ(fake.ui.notices().size(), 2u);
      EXPECT_TRUE(fake.files.PathsOf(FileOp::Create).empty());
    }
  }
}

TEST(ExitCodeTest, IsThatOfTheWindowsProgram) {
  const std::pair<RunOutcome, int> cases[] = {
      {RunOutcome::NoAppData, -1}, {RunOutcome::Declined, 0},         {RunOutcome::Cancelled, 1},
      {RunOutcome::Failed, 1},     {RunOutcome::RecordNotUpdated, 1}, {RunOutcome::Updated, 1},
  };
  for (const auto& [outcome, exit_code] : cases) {
    SCOPED_TRACE(static_cast<int>(outcome));
    EXPECT_EQ(ExitCode(outcome), exit_code);
  }
}

TEST_F(StartupTest, AnUpdateThatCannotSaveTheRecordEndsWithItsOwnOutcome) {
  scene_.RegisterGame();
  test::WriteBytes(scene_.Game("data.pac"), "older");
  fake_.files.FailNth(FileOp::Create, 1, "Setup.dat");
  fake_.ui.Execute(true);
  EXPECT_EQ(Run(), RunOutcome::RecordNotUpdated);
  EXPECT_TRUE(PacksAreShipped());
  EXPECT_EQ(fake_.ui.notices().back(), Warning(kRecordFailed));
}

struct CheckCase {
  const char* what;
  const char* registered;  // the folder registered, below the scene's root; null for none
  bool differing;
  std::optional<FolderChoice> choice;  // what the browser gives, for an unregistered game
  CheckOutcome expected;
  const char* not_shipped = nullptr;  // a pack missing beside the program
};

TEST_F(StartupTest, CheckComparesAsksNothingAndWritesNothing) {
  const FolderChoice chosen{FolderChoice::Result::Chosen, scene_.game_folder()};
  const FolderChoice no_path{FolderChoice::Result::NoPath, ""};
  const CheckCase cases[] = {
      {"registered, current", "game", false, std::nullopt, CheckOutcome::Current},
      {"registered, differing", "game", true, std::nullopt, CheckOutcome::UpdateNeeded},
      {"chosen, current", nullptr, false, chosen, CheckOutcome::Current},
      {"chosen, differing", nullptr, true, chosen, CheckOutcome::UpdateNeeded},
      {"cancelled", nullptr, false, FolderChoice{FolderChoice::Result::Cancelled, ""},
       CheckOutcome::Cancelled},
      {"no folder", nullptr, false, no_path, CheckOutcome::NoFolder},
      // A registration whose folder holds no game tells that, unless a folder is given.
      {"registered without the game, no folder", "stale", false, no_path,
       CheckOutcome::StaleRegistration},
      {"registered without the game, one chosen", "stale", true, chosen,
       CheckOutcome::UpdateNeeded},
      // Without the full pack beside the program, nothing tells what the pack should be.
      {"a pack not shipped", "game", false, std::nullopt, CheckOutcome::CannotCompare, "data.pac"},
      {"a pack not shipped, another differing", "game", true, std::nullopt,
       CheckOutcome::CannotCompare, "patch.pac"},
  };
  scene_.MakeFolder("stale");
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.registered) {
      scene_.WriteSettings(std::string("IsInstall=1\r\nInstallFold=") + scene_.root() + "/" +
                           c.registered + "\r\n");
    } else {
      ::unlink(scene_.SettingsPath().c_str());
    }
    test::WriteBytes(scene_.Game("data.pac"), c.differing ? "older" : "data.pac");
    for (const char* name : kPackNames) {
      if (c.not_shipped != nullptr && std::string(name) == c.not_shipped) {
        ::unlink(scene_.Shipped(name).c_str());
      } else {
        scene_.Ship(name, name);
      }
    }
    FakePlatform fake;
    scene_.Place(fake.system);
    if (c.choice) fake.ui.Choose(*c.choice);
    ProgramState state;
    std::vector<std::pair<std::string, PackCheck>> told;
    EXPECT_EQ(CheckForUpdate(fake.platform(), state,
                             [&](const std::string& name, PackCheck check) {
                               told.emplace_back(name, check);
                             }),
              c.expected);
    const bool has_folder = (c.registered && std::string(c.registered) == "game") ||
                            (c.choice && c.choice->result == FolderChoice::Result::Chosen);
    // Each pack, how it would be updated, once a folder was found.
    std::vector<std::pair<std::string, PackCheck>> each;
    for (const char* name : kPackNames) {
      const bool differs = c.differing && std::string(name) == "data.pac";
      each.emplace_back(name, c.not_shipped != nullptr && std::string(name) == c.not_shipped
                                  ? PackCheck::NoFullPack
                              : differs ? PackCheck::FullPack
                                        : PackCheck::Current);
    }
    EXPECT_EQ(told, has_folder ? each : decltype(told)());
    EXPECT_EQ(state.install_folder, has_folder ? scene_.game_folder() : "");
    EXPECT_EQ(fake.ui.registrations.size(), c.registered ? 1u : 0u);
    EXPECT_TRUE(fake.ui.notices().empty());
    EXPECT_TRUE(fake.ui.dialogs().empty());
    EXPECT_EQ(fake.ui.browsers().size(), c.choice ? 1u : 0u);
    for (const FileOp op :
         {FileOp::Create, FileOp::Replace, FileOp::MoveOver, FileOp::Remove, FileOp::Hold}) {
      EXPECT_TRUE(fake.files.PathsOf(op).empty()) << static_cast<int>(op);
    }
  }
}

TEST_F(StartupTest, CheckWithoutApplicationDataFolderTellsIt) {
  fake_.system.per_user.reset();
  EXPECT_EQ(CheckForUpdate(fake_.platform(), state_,
                           [](const std::string&, PackCheck) {
                             ADD_FAILURE() << "a pack told without a folder";
                           }),
            CheckOutcome::NoAppData);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Error, kCaption, kNoAppData}}));
  EXPECT_TRUE(fake_.files.calls().empty());
}

}  // namespace
}  // namespace update_patch
