// Steps of the swap as the update run takes them, for tests of one step alone.
#pragma once

#include <string>

#include "platform/platform.h"
#include "record/uninstall_info.h"
#include "swap/swap_set.h"
#include "update/run_update.h"

namespace update_patch::test {

// Stages `bytes` for the target through the swap; how it ended.
inline StageEnd StageBytes(SwapSet& swap, const std::string& target, const std::string& bytes) {
  return swap
      .Stage(target,
             [&](OutputFile& file) {
               const Status written = file.Write(bytes.data(), bytes.size());
               return StageResult::OfWrite(written);
             })
      .end;
}

// The record saved as the update run saves it, but with no pack beside it: final at once, and
// a refusal reported as the run reports it.
inline bool SaveRecord(UnInstallInfo& record, const Platform& platform) {
  SwapSet swap(platform.files, platform.system);
  switch (PutRecord(platform, record, swap)) {
    case RecordSave::Saved:
      swap.Finish();
      return true;
    case RecordSave::Refused:
      record.WarnCannotCreate();
      return false;
    case RecordSave::WriteFailed:
      break;
  }
  return false;
}

}  // namespace update_patch::test
