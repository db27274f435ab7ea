#include "flow/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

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
  }
}

TEST_F(StartupTest, InstallFolderIsUsedAsRead) {
  // No trimming inside, no case folding, no test that the folder exists.
  scene_.WriteSettings("IsInstall=1\r\nInstallFold=" + scene_.game_folder() +
                       "/No Such  Folder\r\n");
  fake_.ui.Execute(false);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(state_.install_folder, scene_.game_folder() + "/No Such  Folder");
  EXPECT_EQ(state_.update_mode, UpdateMode::NeedsUpdate);
}

TEST_F(StartupTest, MissingInstallFolderIsEmptyAndCompared) {
  scene_.WriteSettings("IsInstall=1\r\n");
  fake_.ui.Execute(false);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(state_.install_folder, "");
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Exists),
            (std::vector<std::string>{scene_.SettingsPath(), "/csv.pac"}));
  EXPECT_EQ(state_.update_mode, UpdateMode::NeedsUpdate);
}

TEST_F(StartupTest, LongInstallFolderIsCutTo259Bytes) {
  const std::string folder(300, 'f');
  scene_.WriteSettings("IsInstall=1\r\nInstallFold=" + folder + "\r\n");
  fake_.ui.Execute(false);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(state_.install_folder, folder.substr(0, 259));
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

TEST_F(StartupTest, EmptyInstallFolderShowsAnEmptyFieldAndStopsAtTheSpaceCheck) {
  scene_.WriteSettings("IsInstall=1\r\nInstallFold=\r\n");
  // As on both platforms, the free space of no folder cannot be told.
  fake_.disk.free_bytes.reset();
  fake_.ui.Execute(true);
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_EQ(fake_.ui.dialogs(), std::vector<PatchDialogContent>{DialogFor("")});
  EXPECT_EQ(fake_.disk.queried, std::vector<std::string>{""});
  EXPECT_EQ(fake_.ui.notices().back(), Warning(kNoFreeSpaceAnswer));
  EXPECT_TRUE(fake_.files.PathsOf(FileOp::Create).empty());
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
  bool registered;
  bool differing;
  std::optional<FolderChoice> choice;  // what the browser gives, for an unregistered game
  RunOutcome expected;
};

TEST_F(StartupTest, CheckComparesAsksNothingAndWritesNothing) {
  const FolderChoice chosen{FolderChoice::Result::Chosen, scene_.game_folder()};
  const CheckCase cases[] = {
      {"registered, current", true, false, std::nullopt, RunOutcome::Current},
      {"registered, differing", true, true, std::nullopt, RunOutcome::UpdateNeeded},
      {"chosen, current", false, false, chosen, RunOutcome::Current},
      {"chosen, differing", false, true, chosen, RunOutcome::UpdateNeeded},
      {"cancelled", false, false, FolderChoice{FolderChoice::Result::Cancelled, ""},
       RunOutcome::Cancelled},
      {"no folder", false, false, FolderChoice{FolderChoice::Result::NoPath, ""},
       RunOutcome::Failed},
  };
  test::WriteBytes(scene_.Game("larkvane.exe"), "MZ");
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.registered) {
      scene_.RegisterGame();
    } else {
      ::unlink(scene_.SettingsPath().c_str());
    }
    test::WriteBytes(scene_.Game("data.pac"), c.differing ? "older" : "data.pac");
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
    const bool has_folder =
        c.registered || (c.choice && c.choice->result == FolderChoice::Result::Chosen);
    // Each pack, how it would be updated, once a folder was found.
    const std::vector<std::pair<std::string, PackCheck>> each = {
        {"csv.pac", PackCheck::Current},
        {"data.pac", c.differing ? PackCheck::FullPack : PackCheck::Current},
        {"patch.pac", PackCheck::Current}};
    EXPECT_EQ(told, has_folder ? each : decltype(told)());
    EXPECT_EQ(state.install_folder, has_folder ? scene_.game_folder() : "");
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
            RunOutcome::NoAppData);
  EXPECT_EQ(fake_.ui.notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Error, kCaption, kNoAppData}}));
  EXPECT_TRUE(fake_.files.calls().empty());
}

}  // namespace
}  // namespace update_patch
