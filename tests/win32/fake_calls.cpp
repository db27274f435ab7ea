/*
 * Decides which faked calls fail, and acts out the failures of ReplaceFileA. Each call through the
 * table is offered to the refusals in the order they were added; the first that takes it makes it
 * fail, and a call that none takes goes on to the replaced entry.
 */
#include "fake_calls.h"

#include <algorithm>

namespace update_patch::test {

bool Refusal::Takes(const char* path) {
  const std::string text = path != nullptr ? path : "";
  if (times == 0 || text.size() < name.size() ||
      text.compare(text.size() - name.size(), std::string::npos, name) != 0) {
    return false;
  }
  // Only a matching call is counted: 2 drops to 1, then 0, and the third call passes.
  if (times != kEvery) --times;
  return true;
}

ReplaceRefusals::ReplaceRefusals(Win32Calls& calls)
    : fake_(calls, [this](LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                          LPVOID exclude, LPVOID reserved) {
        return Replace(replaced, replacement, backup, flags, exclude, reserved);
      }) {}

BOOL ReplaceRefusals::Replace(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                              LPVOID exclude, LPVOID reserved) {
  // Stops at the first taker, so one call never uses up two refusals.
  const auto refusal = std::find_if(refusals_.begin(), refusals_.end(),
                                    [&](Refusal& r) { return r.Takes(replaced); });
  if (refusal == refusals_.end()) {
    return fake_.Replaced(replaced, replacement, backup, flags, exclude, reserved);
  }
  // Held back until after the move, which may set the last error itself.
  DWORD error = ERROR_SHARING_VIOLATION;
  if (refusal->half_way) {
    // Through the import, so that a test watching the moves sees it.
    ::MoveFileExA(replaced, backup, 0);
    error = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
  }
  ::SetLastError(error);
  return FALSE;
}

}  // namespace update_patch::test
