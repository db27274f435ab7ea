/*
 * Redirects system calls of this program by overwriting its import address slots with static
 * replacement functions, and puts the old addresses back on destruction. A replacement has no
 * object of its own, so it reaches its watcher through a static pointer, notes the arguments and
 * calls the saved original, unless a refusal or a capture takes its place. Hooks on the same
 * function stack: the later one saves the earlier replacement as its original, so they must be
 * destroyed in reverse order.
 */
#include "import_hook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace update_patch::test {

namespace {

unsigned char* ImageBase() { return reinterpret_cast<unsigned char*>(::GetModuleHandleA(nullptr)); }

// The import address slots of `function` from `dll` in this program, found by name.
std::vector<void**> FindImportSlots(const char* dll, const char* function) {
  std::vector<void**> slots;
  unsigned char* base = ImageBase();
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // Offsets in the headers are relative to the load address, so each is added to base before use.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return slots;
  // The descriptor table has no count; an entry with a zero Name ends it. The search goes on after
  // a match, because a DLL or function may be listed more than once and each slot must be
  // redirected.
  for (auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    if (::_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), dll) != 0) continue;
    // The loader overwrites the FirstThunk table with addresses, so names can only be read from
    // the original table; without one there is nothing to match.
    if (descriptor->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    // The two tables run in parallel: the name at index 3 belongs to the address at index 3, so
    // both pointers must advance together, also past skipped entries.
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      // An import by ordinal holds a number here, not the offset of a name, and must be skipped
      // before it is followed.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) {
        slots.push_back(reinterpret_cast<void**>(&addresses->u1.Function));
      }
    }
  }
  return slots;
}

void WriteSlot(void** slot, void* value) {
  DWORD protection = 0;
  // The page of the slot may be read-only. On failure the slot keeps its old value and the test
  // fails but runs on.
  if (!::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
    ADD_FAILURE() << "cannot unprotect an import slot, error " << ::GetLastError();
    return;
  }
  *slot = value;
  ::VirtualProtect(slot, sizeof *slot, protection, &protection);
}

// Optional arguments such as the backup path may be null, from which a std::string must not be
// built.
std::string Text(LPCSTR text) { return text != nullptr ? text : "(null)"; }

}  // namespace

ImportHook::ImportHook(const char* dll, const char* function, const void* replacement) {
  slots_ = FindImportSlots(dll, function);
  if (slots_.empty()) {
    ADD_FAILURE() << "this program does not import " << function << " from " << dll;
    return;
  }
  // Read before the loop below overwrites the slot. The destructor writes this one value back to
  // all slots.
  original_ = *slots_.front();
  for (void** slot : slots_) WriteSlot(slot, const_cast<void*>(replacement));
}

ImportHook::~ImportHook() {
  for (void** slot : slots_) WriteSlot(slot, original_);
}

MoveRecorder::MoveRecorder()
    : ImportWatch("KERNEL32.dll", "MoveFileExA",
                  reinterpret_cast<const void*>(&MoveRecorder::Move)) {}

BOOL WINAPI MoveRecorder::Move(LPCSTR source, LPCSTR target, DWORD flags) {
  MoveRecorder& self = current();
  BOOL moved = FALSE;
  // This error stays in place when a refusal takes the move, which then never reaches the system.
  DWORD error = ERROR_ACCESS_DENIED;
  if (std::none_of(self.refusals_.begin(), self.refusals_.end(),
                   [&](Refusal& refusal) { return refusal.Takes(source); })) {
    moved = self.original<decltype(&::MoveFileExA)>()(source, target, flags);
    // The caller may look at the error of a failed move.
    error = ::GetLastError();
  }
  // Recording allocates memory, which may change the last error, so the error is set again
  // afterwards.
  self.calls_.push_back({Text(source), Text(target), flags, moved != FALSE});
  ::SetLastError(error);
  return moved;
}

ReplaceRecorder::ReplaceRecorder(int refusals, DWORD error)
    : ImportWatch("KERNEL32.dll", "ReplaceFileA",
                  reinterpret_cast<const void*>(&ReplaceRecorder::Replace)),
      first_refusals_(refusals),
      error_(error) {}

BOOL WINAPI ReplaceRecorder::Replace(LPCSTR replaced, LPCSTR replacement, LPCSTR backup,
                                     DWORD flags, LPVOID exclude, LPVOID reserved) {
  ReplaceRecorder& self = current();
  BOOL done = FALSE;
  DWORD error = self.error_;
  // Refusals by name are asked first, so a call they take does not use up one of the counted first
  // refusals. With a count of 1 and no names, the first call fails with error_ and the second
  // reaches the system; both are recorded.
  if (std::none_of(self.refusals_.begin(), self.refusals_.end(),
                   [&](Refusal& refusal) { return refusal.Takes(replaced); })) {
    if (self.first_refusals_ > 0) {
      --self.first_refusals_;
    } else {
      done = self.original<decltype(&::ReplaceFileA)>()(replaced, replacement, backup, flags,
                                                        exclude, reserved);
      error = ::GetLastError();
    }
  }
  self.calls_.push_back({Text(replaced), Text(replacement), Text(backup), flags, done != FALSE});
  ::SetLastError(error);
  return done;
}

FreeSpaceRecorder::FreeSpaceRecorder()
    : ImportWatch("KERNEL32.dll", "GetDiskFreeSpaceExA",
                  reinterpret_cast<const void*>(&FreeSpaceRecorder::Recording)) {}

BOOL WINAPI FreeSpaceRecorder::Recording(LPCSTR directory, PULARGE_INTEGER available,
                                         PULARGE_INTEGER total, PULARGE_INTEGER free) {
  FreeSpaceRecorder& self = current();
  const BOOL answered =
      self.original<decltype(&::GetDiskFreeSpaceExA)>()(directory, available, total, free);
  const DWORD error = ::GetLastError();
  // The output is read only after a successful call that was given a place for it; otherwise 0 is
  // recorded.
  self.calls.push_back({directory != nullptr ? directory : "(null)", answered != FALSE,
                        answered && available != nullptr ? available->QuadPart : 0});
  ::SetLastError(error);
  return answered;
}

FileCallLog::FileCallLog()
    : replace_("KERNEL32.dll", "ReplaceFileA", reinterpret_cast<const void*>(&Replace)),
      move_("KERNEL32.dll", "MoveFileExA", reinterpret_cast<const void*>(&Move)),
      create_("KERNEL32.dll", "CreateFileA", reinterpret_cast<const void*>(&Create)),
      flush_("KERNEL32.dll", "FlushFileBuffers", reinterpret_cast<const void*>(&Flush)),
      delete_("KERNEL32.dll", "DeleteFileA", reinterpret_cast<const void*>(&Delete)) {
  current_ = this;
}

FileCallLog::~FileCallLog() { current_ = nullptr; }

// True only when all five functions were found among the imports.
bool FileCallLog::installed() const {
  return replace_.installed() && move_.installed() && create_.installed() && flush_.installed() &&
         delete_.installed();
}

// Each keeps the error of the call it passes on, which its caller may look at.
BOOL WINAPI FileCallLog::Replace(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                                 LPVOID exclude, LPVOID reserved) {
  FileCallLog& self = *current_;
  // Written before the call, so failed calls are logged too, and the call's own error is the last
  // one set.
  self.lines_.push_back("replace " + Text(replaced));
  return self.replace_.original<decltype(&::ReplaceFileA)>()(replaced, replacement, backup, flags,
                                                             exclude, reserved);
}

BOOL WINAPI FileCallLog::Move(LPCSTR source, LPCSTR target, DWORD flags) {
  FileCallLog& self = *current_;
  self.lines_.push_back("move " + Text(source) + " " + Text(target) + " " + std::to_string(flags));
  return self.move_.original<decltype(&::MoveFileExA)>()(source, target, flags);
}

HANDLE WINAPI FileCallLog::Create(LPCSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE template_file) {
  FileCallLog& self = *current_;
  // Adds no line; it only remembers which path a handle belongs to, for Flush. The handle is known
  // only after the call, so here the error has to be saved around the bookkeeping.
  const HANDLE file = self.create_.original<decltype(&::CreateFileA)>()(
      path, access, share, security, disposition, flags, template_file);
  const DWORD error = ::GetLastError();
  if (file != INVALID_HANDLE_VALUE) self.opened_.emplace_back(file, Text(path));
  ::SetLastError(error);
  return file;
}

BOOL WINAPI FileCallLog::Flush(HANDLE file) {
  FileCallLog& self = *current_;
  // Searched from the newest entry, because Windows reuses the values of closed handles and
  // entries are not removed: if one value was opened for a and later for b, the flush is logged
  // with b. A handle opened before this log existed, or by another function, gives "(unknown)".
  const auto opened = std::find_if(self.opened_.rbegin(), self.opened_.rend(),
                                   [&](const auto& entry) { return entry.first == file; });
  self.lines_.push_back(
      "flush " + (opened != self.opened_.rend() ? opened->second : std::string("(unknown)")));
  return self.flush_.original<decltype(&::FlushFileBuffers)>()(file);
}

BOOL WINAPI FileCallLog::Delete(LPCSTR path) {
  FileCallLog& self = *current_;
  self.lines_.push_back("delete " + Text(path));
  return self.delete_.original<decltype(&::DeleteFileA)>()(path);
}

// The system's OutputDebugStringA raises an exception to reach a debugger. A 32-bit program
// emulated by qemu-user is killed by one raised while it has a second thread, so the text is
// taken before it gets there.
DebugOutputCapture::DebugOutputCapture()
    : ImportWatch("KERNEL32.dll", "OutputDebugStringA", reinterpret_cast<const void*>(&Capture)),
      thread_(::GetCurrentThreadId()) {}

// Swapping empties the store, so each text is handed out once.
std::vector<std::string> DebugOutputCapture::TakeTexts() {
  std::vector<std::string> texts;
  texts.swap(texts_);
  return texts;
}

void WINAPI DebugOutputCapture::Capture(LPCSTR text) {
  DebugOutputCapture& self = current();
  // Other threads return before texts_ is touched, so it needs no lock as long as TakeTexts is
  // called on the constructing thread.
  if (::GetCurrentThreadId() != self.thread_) {
    self.original<decltype(&::OutputDebugStringA)>()(text);
    return;
  }
  self.texts_.emplace_back(text != nullptr ? text : "");
}

}  // namespace update_patch::test
