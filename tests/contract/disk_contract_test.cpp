// What every layer's disk tells of free space, and what it refuses.
#include <string>

#include "contract/contract_test.h"

namespace update_patch::contract {
namespace {

using DiskContract = ContractTest;

// A folder that does not exist yet lies on the disk that holds the one above it; a relative
// folder names no disk, on either platform, so nothing is written where the working folder
// happens to be.
TEST_F(DiskContract, FreeSpaceOfAFolderOnADiskAndARefusalForARelativeOne) {
  Disk& disk = layer_->disk();
  const std::string missing = Path("missing") + nature().separator + "deeper";
  for (const std::string& folder : {layer_->folder(), missing}) {
    SCOPED_TRACE(folder);
    const Result<std::uint64_t> free_bytes = disk.FreeBytes(folder);
    ASSERT_TRUE(free_bytes) << free_bytes.failure();
    EXPECT_GT(*free_bytes, 0u);
  }
  for (const std::string& folder :
       {std::string(nature().relative_folder), std::string(), std::string("."),
        std::string("..") + nature().separator + "game"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(Ends(disk.FreeBytes(folder), Fails(FailureKind::Denied)));
  }
}

}  // namespace
}  // namespace update_patch::contract
