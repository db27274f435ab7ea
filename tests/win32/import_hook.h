// Watching the Windows layer's own system calls from inside the test program.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace update_patch::testing {

// Puts `replacement` in the place of one function that this program imports from `dll`, for as
// long as it lives. The Windows layer is linked into the test program, so its calls go through
// these imports: a test sees the exact arguments, also where the effect cannot be observed
// under Wine (MB_TOPMOST, the drive asked for, the flags of a move).
class ImportHook {
 public:
  ImportHook(const char* dll, const char* function, const void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  bool installed() const { return !slots_.empty(); }
  // The function that was imported before.
  template <typename Function>
  Function original() const {
    return reinterpret_cast<Function>(original_);
  }

 private:
  std::vector<void**> slots_;
  void* original_ = nullptr;
};

// The base of a watcher of one imported function, for as long as it lives: `Watcher` hands its
// static replacement here, and the replacement finds the living watcher through current(). One
// watcher of a kind lives at a time.
template <typename Watcher>
class ImportWatch {
 public:
  ImportWatch(const ImportWatch&) = delete;
  ImportWatch& operator=(const ImportWatch&) = delete;

  bool installed() const { return hook_.installed(); }

 protected:
  ImportWatch(const char* dll, const char* function, const void* replacement)
      : hook_(dll, function, replacement) {
    current_ = static_cast<Watcher*>(this);
  }
  ~ImportWatch() { current_ = nullptr; }

  static Watcher& current() { return *current_; }
  // The function that was imported before.
  template <typename Function>
  Function original() const {
    return hook_.template original<Function>();
  }

 private:
  static inline Watcher* current_ = nullptr;
  ImportHook hook_;
};

// Calls of MoveFileExA, the one step that replaces an installed file.
struct MoveCall {
  std::string source;
  std::string target;
  DWORD flags;
  bool succeeded;
};

// Records every MoveFileExA of this program while it lives, and still moves.
class MoveRecorder : public ImportWatch<MoveRecorder> {
 public:
  MoveRecorder();

  const std::vector<MoveCall>& calls() const { return calls_; }

 private:
  static BOOL WINAPI Move(LPCSTR source, LPCSTR target, DWORD flags);

  std::vector<MoveCall> calls_;
};

// Calls of ReplaceFileA, the step that puts a new file in the place of an installed one.
struct ReplaceCall {
  std::string replaced;
  std::string replacement;
  std::string backup;
  DWORD flags;
  bool succeeded;
};

// Records every ReplaceFileA of this program while it lives. The first `refusals` calls fail
// with `error` without replacing anything, as when a scanner holds the fresh file a moment.
class ReplaceRecorder : public ImportWatch<ReplaceRecorder> {
 public:
  explicit ReplaceRecorder(int refusals = 0, DWORD error = ERROR_SHARING_VIOLATION);

  const std::vector<ReplaceCall>& calls() const { return calls_; }

  // Also refused: every call whose replaced file's path ends in this name.
  std::string refused_name;
  // Refusals first move the replaced file to the backup name and fail with
  // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, as a replace that stopped half-way does.
  bool half_done = false;

 private:
  static BOOL WINAPI Replace(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                             LPVOID exclude, LPVOID reserved);

  int refusals_;
  DWORD error_;
  std::vector<ReplaceCall> calls_;
};

// Captures the texts of OutputDebugStringA called on the constructing thread, in the place of
// the call: no exception is raised for them. Other threads' texts go on to the system.
class DebugOutputCapture : public ImportWatch<DebugOutputCapture> {
 public:
  DebugOutputCapture();

  std::vector<std::string> TakeTexts();

 private:
  static void WINAPI Capture(LPCSTR text);

  DWORD thread_ = 0;
  std::vector<std::string> texts_;
};

}  // namespace update_patch::testing
