// The install the copy's and the update run's tests run on: a registered game with the program's
// own packs, old ones installed and new ones shipped, on real files behind the fault-injecting
// wrappers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/fake_platform.h"
#include "support/scene.h"
#include "support/temp_dir.h"
#include "swap/swap_set.h"
#include "update/copy_pack.h"
#include "update/run_update.h"
#include "update/stage_notices.h"

namespace update_patch::test {

using Names = std::vector<std::string>;

class UpdateFixture : public ::testing::Test {
 protected:
  UpdateFixture() {
    scene_.Place(fake_.system);
    state_.texts.caption = expected::kCaption;
    state_.install_folder = scene_.game_folder();
    state_.packs = expected::OwnPackList();
    state_.update_mode = UpdateMode::NeedsUpdate;
    for (const char* name : expected::kPackNames) {
      WriteBytes(Installed(name), std::string("old ") + name);
      WriteBytes(scene_.Shipped(name), std::string("new contents of ") + name);
    }
    WriteBytes(Installed("Setup.dat"), "F larkvane.exe;\r\n");
  }

  std::string Installed(const std::string& name) const { return scene_.Game(name); }
  std::string InstalledBytes(const std::string& name) const { return ReadBytes(Installed(name)); }
  bool IsNew(const std::string& name) const {
    return InstalledBytes(name) == "new contents of " + name;
  }
  bool IsOld(const std::string& name) const { return InstalledBytes(name) == "old " + name; }
  // No temporary file was left in the game folder.
  void ExpectOnlyTheGameFiles() const {
    EXPECT_EQ(ListFolder(scene_.game_folder()),
              (Names{"Setup.dat", "csv.pac", "data.pac", "patch.pac"}));
  }
  // Stages one pack as the run does, telling the player how it ended as the run tells it.
  static bool CopyAndTell(FakePlatform& fake, SwapSet& swap, const std::string& destination,
                          const std::string& source, SealCheck* check = nullptr) {
    const StageResult result = CopyPackFile(fake.platform(), swap, destination, source, check);
    TellStageEnd(fake.platform(), expected::kCaption, result);
    return result.ok();
  }
  // Stages the pack and puts it in place, as a run does with each pack.
  bool Copy(const std::string& name) {
    SwapSet swap(fake_.files, fake_.system);
    if (!CopyAndTell(fake_, swap, Installed(name), scene_.Shipped(name))) return false;
    const bool put = swap.Put(Installed(name)).ok();
    swap.Finish();
    return put;
  }
  RunOutcome Run() { return RunUpdate(fake_.platform(), state_); }

  Scene scene_;
  FakePlatform fake_;
  ProgramState state_;
};

}  // namespace update_patch::test
