#include "import_hook.h"

#include <gtest/gtest.h>

#include <cstring>

namespace update_patch::testing {

namespace {

unsigned char* ImageBase() { return reinterpret_cast<unsigned char*>(::GetModuleHandleA(nullptr)); }

// The import address slots of `function` from `dll` in this program, found by name.
std::vector<void**> FindImportSlots(const char* dll, const char* function) {
  std::vector<void**> slots;
  unsigned char* base = ImageBase();
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return slots;
  for (auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    if (::_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), dll) != 0) continue;
    if (descriptor->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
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
  if (!::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
    ADD_FAILURE() << "cannot unprotect an import slot, error " << ::GetLastError();
    return;
  }
  *slot = value;
  ::VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ImportHook::ImportHook(const char* dll, const char* function, const void* replacement) {
  slots_ = FindImportSlots(dll, function);
  if (slots_.empty()) {
    ADD_FAILURE() << "this program does not import " << function << " from " << dll;
    return;
  }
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
  const BOOL moved = self.original<decltype(&::MoveFileExA)>()(source, target, flags);
  // The caller may look at the error of a failed move.
  const DWORD error = ::GetLastError();
  self.calls_.push_back({source != nullptr ? source : "(null)", target != nullptr ? target : "(null)",
                         flags, moved != FALSE});
  ::SetLastError(error);
  return moved;
}

ReplaceRecorder::ReplaceRecorder(int refusals, DWORD error)
    : ImportWatch("KERNEL32.dll", "ReplaceFileA",
                  reinterpret_cast<const void*>(&ReplaceRecorder::Replace)),
      refusals_(refusals),
      error_(error) {}

BOOL WINAPI ReplaceRecorder::Replace(LPCSTR replaced, LPCSTR replacement, LPCSTR backup,
                                     DWORD flags, LPVOID exclude, LPVOID reserved) {
  ReplaceRecorder& self = current();
  BOOL done = FALSE;
  DWORD error = self.error_;
  const std::string name = replaced != nullptr ? replaced : "";
  const bool refused_by_name =
      !self.refused_name.empty() && name.size() >= self.refused_name.size() &&
      name.compare(name.size() - self.refused_name.size(), std::string::npos,
                   self.refused_name) == 0;
  if (self.refusals_ > 0 || refused_by_name) {
    if (!refused_by_name) --self.refusals_;
    if (self.half_done) {
      ::MoveFileExA(replaced, backup, 0);
      error = ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
    }
  } else {
    done = self.original<decltype(&::ReplaceFileA)>()(replaced, replacement, backup, flags,
                                                      exclude, reserved);
    error = ::GetLastError();
  }
  const auto text = [](LPCSTR s) { return std::string(s != nullptr ? s : "(null)"); };
  self.calls_.push_back(
      {text(replaced), text(replacement), text(backup), flags, done != FALSE});
  ::SetLastError(error);
  return done;
}

// The system's OutputDebugStringA raises an exception to reach a debugger. A 32-bit program
// emulated by qemu-user is killed by one raised while it has a second thread, so the text is
// taken before it gets there.
DebugOutputCapture::DebugOutputCapture()
    : ImportWatch("KERNEL32.dll", "OutputDebugStringA", reinterpret_cast<const void*>(&Capture)),
      thread_(::GetCurrentThreadId()) {}

std::vector<std::string> DebugOutputCapture::TakeTexts() {
  std::vector<std::string> texts;
  texts.swap(texts_);
  return texts;
}

void WINAPI DebugOutputCapture::Capture(LPCSTR text) {
  DebugOutputCapture& self = current();
  if (::GetCurrentThreadId() != self.thread_) {
    self.original<decltype(&::OutputDebugStringA)>()(text);
    return;
  }
  self.texts_.emplace_back(text != nullptr ? text : "");
}

}  // namespace update_patch::testing
