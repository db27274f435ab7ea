#include <gtest/gtest.h>

#include "flow/startup.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using testing::FakePlatform;
using testing::FileOp;
using testing::RecordedNotice;

constexpr char kCaption[] = "ルナフェリオ 更新プログラム";
constexpr char kSaveDataWarning[] =
    "この更新プログラムを実行すると、セーブデータは使用できなくなります。\nよろしいですか？";

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    app_data_ = dir_.MakeFolder("appdata");
    dir_.MakeFolder("appdata/Quenlith");
    game_ = dir_.MakeFolder("game");
    shipped_ = dir_.MakeFolder("shipped");
    fake_.system.per_user = app_data_;
    fake_.system.source_folder = shipped_;
    for (const char* name : {"csv.pac", "data.pac", "patch.pac"}) {
      testing::WriteFile(game_ + "/" + name, name);
      testing::WriteFile(shipped_ + "/" + name, name);
    }
  }

  std::string SettingsPath() const { return app_data_ + "/Quenlith/larkvane.ini"; }
  void WriteSettings(const std::string& install_section) {
    testing::WriteFile(SettingsPath(), "[INSTALL]\r\n" + install_section);
  }
  void RegisterGame() { WriteSettings("IsInstall=1\r\nInstallFold=" + game_ + "\r\n"); }

  int Run(int answer = kIdYes) {
    fake_.ui.Answer(answer);
    return RunProgram(fake_.platform(), state_);
  }

  testing::TempDir dir_;
  std::string app_data_;
  std::string game_;
  std::string shipped_;
  FakePlatform fake_;
  ProgramState state_;
};

TEST_F(StartupTest, NoApplicationDataFolderEndsWithMinusOne) {
  fake_.system.per_user.reset();
  EXPECT_EQ(RunProgram(fake_.platform(), state_), -1);
  EXPECT_EQ(fake_.ui.notices(), (std::vector<RecordedNotice>{
                                    {NoticeKind::Error, kCaption,
                                     "AppDataフォルダが見つかりませんでした"}}));
  EXPECT_TRUE(fake_.files.calls().empty());
}

TEST_F(StartupTest, AllUsersFolderServesWhenThereIsNoPerUserFolder) {
  fake_.system.per_user.reset();
  fake_.system.all_users = app_data_;
  RegisterGame();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(state_.updateMode, UpdateMode::AlreadyCurrent);
}

TEST_F(StartupTest, DecliningTheSaveDataWarningEndsWithZeroBeforeTheSettings) {
  RegisterGame();
  EXPECT_EQ(Run(kIdNo), 0);
  EXPECT_EQ(fake_.ui.notices(), (std::vector<RecordedNotice>{
                                    {NoticeKind::Question, kCaption, kSaveDataWarning}}));
  EXPECT_TRUE(fake_.files.calls().empty());
  EXPECT_EQ(state_.installFolder, "");
}

TEST_F(StartupTest, AcceptingWithoutSettingsFileIsUnregistered) {
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(state_.updateMode, UpdateMode::Unregistered);
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Exists), std::vector<std::string>{SettingsPath()});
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
    WriteSettings(std::string(c.install_section) + "InstallFold=" + game_ + "\r\n");
    FakePlatform fake;
    fake.system.per_user = app_data_;
    fake.system.source_folder = shipped_;
    fake.ui.Answer(kIdYes);
    ProgramState state;
    EXPECT_EQ(RunProgram(fake.platform(), state), 1);
    EXPECT_EQ(state.updateMode, c.expected);
    EXPECT_EQ(state.installFolder, c.expected == UpdateMode::Unregistered ? "" : game_);
  }
}

TEST_F(StartupTest, RegisteredGameWhosePacksDifferNeedsUpdate) {
  RegisterGame();
  testing::WriteFile(game_ + "/data.pac", "older");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(state_.updateMode, UpdateMode::NeedsUpdate);
  EXPECT_EQ(state_.installFolder, game_);
}

TEST_F(StartupTest, InstallFolderIsUsedAsRead) {
  // No trimming inside, no case folding, no test that the folder exists.
  WriteSettings("IsInstall=1\r\nInstallFold=" + game_ + "/No Such  Folder\r\n");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(state_.installFolder, game_ + "/No Such  Folder");
  EXPECT_EQ(state_.updateMode, UpdateMode::NeedsUpdate);
}

TEST_F(StartupTest, MissingInstallFolderIsEmptyAndCompared) {
  WriteSettings("IsInstall=1\r\n");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(state_.installFolder, "");
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Exists),
            (std::vector<std::string>{SettingsPath(), "/csv.pac"}));
  EXPECT_EQ(state_.updateMode, UpdateMode::NeedsUpdate);
}

TEST_F(StartupTest, LongInstallFolderIsCutTo259Bytes) {
  const std::string folder(300, 'f');
  WriteSettings("IsInstall=1\r\nInstallFold=" + folder + "\r\n");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(state_.installFolder, folder.substr(0, 259));
}

TEST_F(StartupTest, SettingsPathThatDoesNotFitIsUnregistered) {
  // Folder, "/Quenlith/larkvane.ini" and the NUL in 260 bytes; extra slashes pad the folder.
  const std::size_t rest = std::string("/Quenlith/larkvane.ini").size();
  fake_.system.per_user = app_data_ + std::string(kMaxPath - rest - app_data_.size(), '/');
  RegisterGame();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(state_.updateMode, UpdateMode::Unregistered);
  EXPECT_TRUE(fake_.files.calls().empty());

  fake_.system.per_user->pop_back();
  state_ = ProgramState();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(state_.updateMode, UpdateMode::AlreadyCurrent);
}

}  // namespace
}  // namespace update_patch
