#include <gtest/gtest.h>

#include "base/paths.h"
#include "flow/startup.h"
#include "support/expected_texts.h"
#include "support/fake_platform.h"
#include "support/scene.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using test::FileOp;
using test::RecordedNotice;
using namespace test::expected;

FolderChoice Chosen(const std::string& folder) { return {FolderChoice::Result::Chosen, folder}; }
const FolderChoice kCancelled{FolderChoice::Result::Cancelled, ""};

// A game that its installer did not register: no settings file at all.
class SelectFolderTest : public ::testing::Test {
 protected:
  SelectFolderTest() {
    scene_.Place(fake_.system);
    scene_.Install("larkvane.exe", "");
    scene_.Install("Setup.dat", "F larkvane.exe;\r\n");
    for (const char* name : kPackNames) {
      scene_.Install(name, std::string("old ") + name);
      scene_.Ship(name, std::string("new ") + name);
    }
    fake_.ui.Reply(Answer::Yes);  // the save-data warning
  }

  RunOutcome Run() { return RunProgram(fake_.platform(), state_); }
  std::vector<RecordedNotice> NoticesAfterTheWarning() const {
    return {fake_.ui.notices().begin() + 1, fake_.ui.notices().end()};
  }

  test::Scene scene_;
  test::FakePlatform fake_;
  ProgramState state_;
};

TEST_F(SelectFolderTest, CancelEndsWithoutComparingOrNotice) {
  fake_.ui.Choose(kCancelled);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_TRUE(NoticesAfterTheWarning().empty());
  EXPECT_EQ(fake_.files.PathsOf(FileOp::Exists).size(), 1u);  // the settings file only
  EXPECT_EQ(state_.install_folder, "");
  EXPECT_EQ(fake_.ui.browsers(),
            (std::vector<std::pair<std::string, std::string>>{{kBrowsePrompt, "larkvane.exe"}}));
}

TEST_F(SelectFolderTest, ItemWithoutPathEndsWithoutNotice) {
  fake_.ui.Choose({FolderChoice::Result::NoPath, ""});
  EXPECT_EQ(Run(), RunOutcome::Failed);
  EXPECT_TRUE(NoticesAfterTheWarning().empty());
  EXPECT_TRUE(fake_.ui.dialogs().empty());
}

TEST_F(SelectFolderTest, FolderWithoutTheGameIsRefusedAndTheBrowserOpensAgain) {
  const std::string other = scene_.MakeFolder("other");
  // No limit on attempts.
  fake_.ui.Choose(Chosen(other)).Choose(Chosen(other)).Choose(Chosen(other)).Choose(kCancelled);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  const RecordedNotice refused{NoticeKind::Error, kCaption, kNotAGameFolder};
  EXPECT_EQ(NoticesAfterTheWarning(), (std::vector<RecordedNotice>{refused, refused, refused}));
  EXPECT_EQ(fake_.ui.browsers().size(), 4u);
  EXPECT_EQ(state_.install_folder, "");
}

TEST_F(SelectFolderTest, ChosenGameIsUpdatedButNotRegistered) {
  fake_.ui.Choose(Chosen(scene_.game_folder())).Execute(true);
  EXPECT_EQ(Run(), RunOutcome::Updated);
  ASSERT_EQ(fake_.ui.dialogs().size(), 1u);
  EXPECT_EQ(fake_.ui.dialogs()[0].folder, scene_.game_folder());
  EXPECT_EQ(test::ReadBytes(scene_.Game("data.pac")), "new data.pac");
  EXPECT_EQ(test::ReadBytes(scene_.Game("Setup.dat")), "F larkvane.exe;\r\n");
  EXPECT_EQ(state_.update_mode, UpdateMode::Unregistered);
  EXPECT_EQ(NoticesAfterTheWarning(),
            (std::vector<RecordedNotice>{{NoticeKind::Plain, kCaption, kFinished}}));
}

TEST_F(SelectFolderTest, CurrentPacksAskFirstAndNoEnds) {
  for (const char* name : kPackNames) {
    test::WriteBytes(scene_.Game(name), std::string("new ") + name);
  }
  fake_.ui.Choose(Chosen(scene_.game_folder())).Reply(Answer::No);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(NoticesAfterTheWarning(),
            (std::vector<RecordedNotice>{{NoticeKind::YesNo, kCaption, kOverwriteQuestion}}));
  EXPECT_TRUE(fake_.ui.dialogs().empty());
}

TEST_F(SelectFolderTest, AFolderNamedLikeTheGameCounts) {
  const std::string game = scene_.MakeFolder("folder game");
  scene_.MakeFolder("folder game/larkvane.exe");
  fake_.ui.Choose(Chosen(game)).Execute(false);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(fake_.ui.dialogs().size(), 1u);
}

TEST_F(SelectFolderTest, FolderWhoseCandidateDoesNotFitIsNoGameFolder) {
  // Folder, "/larkvane.exe" and the NUL must fit 260 bytes; extra slashes pad the folder.
  const std::size_t rest = std::string("/larkvane.exe").size();
  const std::string padded =
      scene_.game_folder() + std::string(kMaxPath - rest - scene_.game_folder().size(), '/');
  fake_.ui.Choose(Chosen(padded)).Choose(Chosen(padded.substr(0, padded.size() - 1)));
  fake_.ui.Execute(false);
  EXPECT_EQ(Run(), RunOutcome::Cancelled);
  EXPECT_EQ(NoticesAfterTheWarning(),
            (std::vector<RecordedNotice>{{NoticeKind::Error, kCaption, kNotAGameFolder}}));
  EXPECT_EQ(fake_.ui.dialogs().size(), 1u);
}

}  // namespace
}  // namespace update_patch
