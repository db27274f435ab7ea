// Steps of the swap as the update run takes them, for tests of one step alone.
#pragma once

#include <string>

#include "platform/platform.h"
#include "record/uninstall_info.h"
#include "swap/swap_set.h"

namespace update_patch::test {

// Stages `bytes` for the target through the swap; how it ended.
inline StageEnd StageBytes(SwapSet& swap, const std::string& target, const std::string& bytes) {
  return swap
      .Stage(target,
             [&](OutputFile& file) {
               const Status written = file.Write(bytes.data(), bytes.size());
               return written ? Written() : Written::TargetFailed(written.failure());
             })
      .end;
}

// The record saved as the update run saves it, but with no pack beside it: final at once, and
// a refusal reported as the run reports it.
inline bool SaveRecord(UnInstallInfo& record, const Platform& platform) {
  SwapSet swap(platform.files, platform.system);
  const UnInstallInfo::SaveResult saved = record.Save(swap);
  platform.ui.DebugFailure(saved.failed);
  switch (saved.end) {
    case UnInstallInfo::SaveEnd::Saved:
      swap.Finish();
      return true;
    case UnInstallInfo::SaveEnd::Refused:
      record.WarnCannotCreate();
      return false;
    case UnInstallInfo::SaveEnd::WriteFailed:
      break;
  }
  return false;
}

}  // namespace update_patch::test
