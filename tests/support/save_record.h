// The record saved as the update run saves it, but with no pack beside it: final at once, and
// a refusal reported as the run reports it.
#pragma once

#include "platform/platform.h"
#include "record/uninstall_info.h"
#include "swap/swap_set.h"

namespace update_patch::test {

inline bool SaveRecord(UnInstallInfo& record, const Platform& platform) {
  SwapSet swap(platform.files, platform.system);
  switch (record.Save(swap)) {
    case UnInstallInfo::SaveResult::Saved:
      swap.Finish();
      return true;
    case UnInstallInfo::SaveResult::Refused:
      record.WarnCannotCreate();
      return false;
    case UnInstallInfo::SaveResult::WriteFailed:
      break;
  }
  return false;
}

}  // namespace update_patch::test
