/*
 * Gives Windows handles and shell item lists a single owner that releases them on destruction.
 * ScopedHandle holds the handle and a pointer to the call table, and leaves to a traits type what
 * counts as invalid and which call closes it. Moving empties the source, and closing goes through
 * Reset, so the validity test there keeps a moved-from or released owner from closing anything.
 */
#pragma once

#include "platform/win32/win32_calls.h"

namespace update_patch {

// Owns one handle of a kind that the traits describe, and closes it exactly once, through the
// table that made it, which must outlive it.
template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle, const Win32Calls& calls = kDefaultWin32Calls)
      : handle_(handle), calls_(&calls) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  // `other` becomes invalid but keeps its table pointer, so it can still be destroyed or assigned
  // to.
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()), calls_(other.calls_) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    // The old handle must be closed through its own table, so `calls_` changes only afterwards.
    // Moving an object onto itself keeps its handle, as Release empties it first.
    Reset(other.Release());
    calls_ = other.calls_;
    return *this;
  }

  bool IsValid() const { return Traits::IsValid(handle_); }
  Handle Get() const { return handle_; }
  // The caller takes over closing the handle.
  Handle Release() {
    Handle handle = handle_;
    handle_ = Traits::Invalid();
    return handle;
  }
  // The handle passed in must not be the one already held, which would be closed and then kept. It
  // will be closed through the current table.
  void Reset(Handle handle = Traits::Invalid()) {
    if (Traits::IsValid(handle_)) Traits::Close(*calls_, handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Traits::Invalid();
  const Win32Calls* calls_ = &kDefaultWin32Calls;
};

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  // Both values count as invalid because Windows calls differ in which one they return on failure.
  static bool IsValid(Handle handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Close(const Win32Calls& calls, Handle handle) { calls.CloseHandle(handle); }
};

// Search handles need FindClose; CloseHandle is not valid for them, so they have their own traits
// although the type is the same.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Close(const Win32Calls& calls, Handle handle) { calls.FindClose(handle); }
};

struct CryptProviderTraits {
  using Handle = HCRYPTPROV;
  static Handle Invalid() { return 0; }
  static bool IsValid(Handle handle) { return handle != 0; }
  static void Close(const Win32Calls& calls, Handle handle) {
    calls.CryptReleaseContext(handle, 0);
  }
};

struct CryptHashTraits {
  using Handle = HCRYPTHASH;
  static Handle Invalid() { return 0; }
  static bool IsValid(Handle handle) { return handle != 0; }
  static void Close(const Win32Calls& calls, Handle handle) { calls.CryptDestroyHash(handle); }
};

// The shell allocates item lists with the COM task allocator, so they must be freed by it.
struct ItemListTraits {
  using Handle = LPITEMIDLIST;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static void Close(const Win32Calls& calls, Handle handle) { calls.CoTaskMemFree(handle); }
};

using ScopedFile = ScopedHandle<FileHandleTraits>;
using ScopedFind = ScopedHandle<FindHandleTraits>;
using ScopedCryptProvider = ScopedHandle<CryptProviderTraits>;
using ScopedCryptHash = ScopedHandle<CryptHashTraits>;
using ScopedItemList = ScopedHandle<ItemListTraits>;

}  // namespace update_patch
