// The parts of the system both layers implement alike.
#include <optional>
#include <string>

#include "contract/contract_test.h"

namespace update_patch::contract {
namespace {

using SystemContract = ContractTest;

// The folder of the running program, which the shipped packs lie beside, joined to names
// with the platform's separator.
TEST_F(SystemContract, SourceFolderIsAnExistingFolderJoinedWithTheSeparator) {
  System& system = layer_->system();
  EXPECT_EQ(system.PathSeparator(), nature().separator);
  const std::optional<std::string> folder = system.SourceFolder();
  ASSERT_TRUE(folder);
  ASSERT_FALSE(folder->empty());
  EXPECT_NE(folder->back(), nature().separator);
  EXPECT_TRUE(files().Exists(*folder));
  EXPECT_TRUE(Ends(files().OpenRead(*folder), Fails(FailureKind::Denied)));
}

}  // namespace
}  // namespace update_patch::contract
