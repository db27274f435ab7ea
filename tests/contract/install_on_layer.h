// A registered game and the folder of the program beside it, on a fresh real layer and folder,
// for the contract's cases of a whole update: the game folder ("game"), the shipped files
// ("shipped"), and the program's state, which a case fills in further.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "contract/layer_under_test.h"
#include "platform/platform.h"
#include "support/stand_ins.h"
#include "update/run_update.h"

namespace update_patch::contract {

class InstallOnLayer {
 public:
  InstallOnLayer() : system_(layer_->system()) {
    layer_->MakeFolder(game_);
    layer_->MakeFolder(shipped_);
    system_.source_folder = shipped_;
    state_.texts.caption = "caption";
    state_.install_folder = game_;
    state_.update_mode = UpdateMode::NeedsUpdate;
  }

  std::string In(const std::string& folder, const std::string& name) const {
    return folder + layer_->nature().separator + name;
  }
  std::string Installed(const std::string& name) const { return In(game_, name); }
  std::string Shipped(const std::string& name) const { return In(shipped_, name); }

  Platform platform() {
    return {ui_,     layer_->files(), layer_->disk(), layer_->settings(), layer_->digest(),
            system_, resources_};
  }
  RunOutcome Run() { return RunUpdate(platform(), state_); }

  // Every file of the game folder, by name.
  std::vector<std::pair<std::string, std::string>> GameFiles() {
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& name : test::ListFolder(game_)) {
      found.emplace_back(name, *layer_->ReadFile(Installed(name)));
    }
    return found;
  }

  const std::string& game() const { return game_; }
  ProgramState& state() { return state_; }
  test::StandInUi& ui() { return ui_; }
  const test::StandInUi& ui() const { return ui_; }
  test::StandInSystem& system() { return system_; }
  test::StandInResources& resources() { return resources_; }
  LayerUnderTest& layer() { return *layer_; }

 private:
  const std::unique_ptr<LayerUnderTest> layer_ = MakeLayerUnderTest();
  const std::string game_ = layer_->Path("game");
  const std::string shipped_ = layer_->Path("shipped");
  test::StandInUi ui_;
  test::StandInSystem system_;
  test::StandInResources resources_;
  ProgramState state_;
};

}  // namespace update_patch::contract
