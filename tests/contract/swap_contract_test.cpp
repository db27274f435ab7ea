// The write-then-replace protocol on each real layer: which failures it tries again, and what
// a failed put leaves. The waits are recorded, never slept.
#include <iterator>
#include <string>
#include <vector>

#include "base/paths.h"
#include "contract/contract_test.h"
#include "support/stand_ins.h"
#include "support/swap_steps.h"
#include "swap/swap_set.h"

namespace update_patch::contract {
namespace {

class SwapContract : public ContractTest {
 protected:
  // Stages `bytes` for the target through the swap.
  void Stage(SwapSet& swap, const std::string& target, const std::string& bytes) {
    ASSERT_EQ(test::StageBytes(swap, target, bytes), StageEnd::Staged);
  }

  test::StandInSystem system_;
};

const std::vector<int> kAllWaits(std::begin(kRetryWaitsMs), std::end(kRetryWaitsMs));

// A write that the disk refuses as full, failed through the layer's own table of calls, is no
// space at whichever call of the staged file finds it, and the staged file goes; the target
// stays as it was.
TEST_F(SwapContract, FullDiskIsNoSpaceAndTheStagedFileGoes) {
  const std::string target = Path("data.pac");
  layer_->WriteFile(target, "old");
  SwapSet swap(files(), system_);
  StageResult staged;
  {
    const std::unique_ptr<Hold> full = layer_->FillTheDisk();
    staged = swap.Stage(
        target, [](OutputFile& file) { return StageResult::OfWrite(file.Write("new bytes", 9)); });
  }
  EXPECT_EQ(staged.end, StageEnd::WriteFailed);
  EXPECT_EQ(staged.failed.failure.kind, FailureKind::NoSpace) << staged.failed.Described();
  EXPECT_EQ(staged.failed.path, target + kStagedSuffix);
  EXPECT_EQ(layer_->ReadFile(target), "old");
  EXPECT_FALSE(layer_->ReadFile(target + kStagedSuffix));
}

// A target that no wait will change fails at once, and the put leaves it as it was. The
// read-only one became so after it was probed and its new file staged, as when the player
// changes it meanwhile: the staged file took the mode it had then, and goes.
TEST_F(SwapContract, PermanentFailureFailsWithoutWaiting) {
  struct Case {
    const char* what;
    bool folder;
  };
  for (const Case& c : {Case{"read-only", false}, Case{"a folder", true}}) {
    SCOPED_TRACE(c.what);
    system_.waits.clear();
    const std::string target = Path(c.folder ? "folder.pac" : "data.pac");
    if (c.folder) layer_->MakeFolder(target);
    if (!c.folder) layer_->WriteFile(target, "old");
    SwapSet swap(files(), system_);
    Stage(swap, target, "new");
    if (!c.folder) layer_->MakeReadOnly(target);
    const Status put = swap.Put(target);
    EXPECT_TRUE(Ends(put, Fails(FailureKind::Denied)));
    EXPECT_EQ(system_.waits, std::vector<int>());
    if (!c.folder) {
      EXPECT_EQ(layer_->ReadFile(target), "old");
    }
    EXPECT_FALSE(files().Exists(StagedPath(target)));
    EXPECT_FALSE(files().Exists(KeptPath(target)));
  }
}

// Held by another program: tried again with growing waits, and put in place as soon as it is
// let go; held throughout, busy after the last wait.
TEST_F(SwapContract, BusyTargetIsTriedAgainUntilLetGo) {
  if (!nature().holds_keep_writers_out) GTEST_SKIP() << "holds keep no writer out here";
  struct Case {
    const char* what;
    std::size_t let_go_after;  // waits
  };
  const Case cases[] = {{"let go after two waits", 2}, {"held throughout", kAllWaits.size() + 1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = Path("data" + std::to_string(++n) + ".pac");
    layer_->WriteFile(target, "old");
    std::unique_ptr<Hold> hold = layer_->HoldExclusively(target);
    system_.waits.clear();
    system_.on_wait = [&]() {
      if (system_.waits.size() == c.let_go_after) hold.reset();
    };
    SwapSet swap(files(), system_);
    Stage(swap, target, "new");
    const Status put = swap.Put(target);
    if (c.let_go_after <= kAllWaits.size()) {
      EXPECT_TRUE(Ends(put, kOk));
      EXPECT_EQ(system_.waits, std::vector<int>(kAllWaits.begin(), kAllWaits.begin() + 2));
      swap.Finish();
      EXPECT_EQ(layer_->ReadFile(target), "new");
    } else {
      EXPECT_TRUE(Ends(put, Fails(FailureKind::Busy)));
      EXPECT_EQ(system_.waits, kAllWaits);
      hold.reset();
      EXPECT_EQ(layer_->ReadFile(target), "old");
    }
    EXPECT_FALSE(files().Exists(StagedPath(target)));
    EXPECT_FALSE(files().Exists(KeptPath(target)));
  }
}

// A put keeps the file it replaced until the set is final; a roll-back puts it back.
TEST_F(SwapContract, PutKeepsThePredecessorUntilFinishOrRollBack) {
  for (const bool roll_back : {true, false}) {
    SCOPED_TRACE(roll_back ? "rolled back" : "finished");
    const std::string pack = Path(roll_back ? "data.pac" : "csv.pac");
    const std::string fresh = Path(roll_back ? "new1.pac" : "new2.pac");
    layer_->WriteFile(pack, "old");
    {
      SwapSet swap(files(), system_);
      EXPECT_TRUE(Ends(swap.CanReplace(pack), kOk));
      EXPECT_TRUE(Ends(swap.CanReplace(fresh), kOk));
      Stage(swap, pack, "new");
      Stage(swap, fresh, "fresh");
      ASSERT_TRUE(Ends(swap.Put(pack), kOk));
      ASSERT_TRUE(Ends(swap.Put(fresh), kOk));
      EXPECT_EQ(layer_->ReadFile(KeptPath(pack)), "old");
      if (roll_back) {
        swap.RollBack();
      } else {
        swap.Finish();
      }
    }
    EXPECT_EQ(layer_->ReadFile(pack), roll_back ? "old" : "new");
    EXPECT_EQ(files().Exists(fresh), !roll_back);
    EXPECT_FALSE(files().Exists(KeptPath(pack)));
    EXPECT_FALSE(files().Exists(StagedPath(pack)));
  }
  EXPECT_EQ(system_.waits, std::vector<int>());
}

// The longest name the swap uses beside a target must fit a path buffer; one that does not is
// refused before anything is written.
TEST_F(SwapContract, TargetWhoseKeptNameDoesNotFitIsDenied) {
  const std::size_t longest = kMaxPath - 1 - std::string(".old.tmp").size();
  const std::string base = layer_->folder() + nature().separator;
  ASSERT_LT(base.size() + 1, longest);
  SwapSet swap(files(), system_);
  EXPECT_TRUE(Ends(swap.CanReplace(base + std::string(longest - base.size(), 'a')), kOk));
  EXPECT_TRUE(Ends(swap.CanReplace(base + std::string(longest - base.size() + 1, 'a')),
                   Fails(FailureKind::Denied)));
}

}  // namespace
}  // namespace update_patch::contract
