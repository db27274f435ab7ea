// Fakes of Win32 calls, given to the Windows layer in its table of calls (one entry each, with
// support/fake_call.h). Unlike an import hook they reach only the layer objects made with that
// table, and what they do in the place of a call is never seen by the imports.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win32/win32_calls.h"
#include "support/fake_call.h"

namespace update_patch::test {

// A path ends in a name; a refusal of calls on such paths, for a number of calls or for ever.
struct Refusal {
  static constexpr int kEvery = -1;

  std::string name;
  int times = kEvery;  // calls left to refuse
  bool half_way = false;

  // Whether this call is refused, counting it.
  bool Takes(const char* path);
};

// ReplaceFileA of a table that refuses replaced files by name, without replacing anything, and
// makes the other replaces.
class ReplaceRefusals {
 public:
  explicit ReplaceRefusals(Win32Calls& calls);

  // Refuses calls whose replaced file's path ends in `name`, the first `times` of them or every
  // one, with ERROR_SHARING_VIOLATION. Half-way ones first move the replaced file to the backup
  // name and fail with ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, as a replace that stopped half-way
  // does.
  void Refuse(std::string name, bool half_way = false, int times = Refusal::kEvery) {
    refusals_.push_back({std::move(name), times, half_way});
  }

 private:
  BOOL Replace(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude,
               LPVOID reserved);

  std::vector<Refusal> refusals_;
  FakeCall<&Win32Calls::ReplaceFileA> fake_;
};

}  // namespace update_patch::test
