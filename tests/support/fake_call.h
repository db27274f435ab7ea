// A fake of one entry of a layer's table of calls (PosixCalls, Win32Calls): only the layer
// objects made with that table meet it, and what it does in the place of a call is never seen
// by the system or its imports.
#pragma once

#include <functional>
#include <utility>

namespace update_patch::test {

template <typename Member>
struct EntryOf;
template <typename Table, typename Pointer>
struct EntryOf<Pointer Table::*> {
  using TableType = Table;
  using PointerType = Pointer;
};

template <auto kEntry, typename Table = typename EntryOf<decltype(kEntry)>::TableType,
          typename Pointer = typename EntryOf<decltype(kEntry)>::PointerType>
class FakeCall;

// Puts `fake` in the place of one entry of a table for as long as it lives, and the entry it
// replaced back afterwards. One fake of an entry lives at a time.
//   FakeCall<&Win32Calls::CloseHandle> refused(calls, [](HANDLE) { return FALSE; });
//   FakeCall<&PosixCalls::Fsync> failed(calls, [](int) { errno = EIO; return -1; });
template <auto kEntry, typename Table, typename R, typename... Args>
class FakeCall<kEntry, Table, R (*)(Args...)> {
 public:
  FakeCall(Table& calls, std::function<R(Args...)> fake)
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
  Table& calls_;
  R (*replaced_)(Args...);
  std::function<R(Args...)> fake_;
};

}  // namespace update_patch::test
