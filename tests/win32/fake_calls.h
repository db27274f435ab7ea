// Fakes of single Win32 calls, given to the Windows layer in its table of calls. Unlike an
// import hook they reach only the layer objects made with that table, and what they do in the
// place of a call is never seen by the imports.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win32/win32_calls.h"

namespace update_patch::test {

template <auto kEntry,
          typename Pointer = std::remove_reference_t<decltype(std::declval<Win32Calls&>().*kEntry)>>
class FakeCall;

// Puts `fake` in the place of one entry of a table for as long as it lives, and the entry it
// replaced back afterwards. One fake of an entry lives at a time.
//   FakeCall<&Win32Calls::CloseHandle> refused(calls, [](HANDLE) { return FALSE; });
template <auto kEntry, typename R, typename... Args>
class FakeCall<kEntry, R (*)(Args...)> {
 public:
  FakeCall(Win32Calls& calls, std::function<R(Args...)> fake)
      : calls_(calls), replaced_(calls.*kEntry), fake_(std::move(fake)) {
    current_ = this;
    calls.*kEntry = &Call;
  }
  ~FakeCall() {
    calls_.*kEntry = replaced_;
    current_ = nullptr;
  }
  FakeCall(const FakeCall&) = delete;
  FakeCall& operator=(const FakeCall&) = delete;

  // The entry it replaced, for a fake that passes a call on.
  R Replaced(Args... args) const { return replaced_(args...); }

 private:
  static R Call(Args... args) { return current_->fake_(args...); }

  static inline FakeCall* current_ = nullptr;
  Win32Calls& calls_;
  R (*replaced_)(Args...);
  std::function<R(Args...)> fake_;
};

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
