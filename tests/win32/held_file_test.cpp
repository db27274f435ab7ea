// A file another process holds for a second, as a virus scanner holds a fresh one, is still put
// in place: the put waits for it with the real clock. The holder is hold_file.exe, built beside
// this program.
#include "held_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32_files.h"
#include "platform/win32/win32_system.h"
#include "support/swap_steps.h"
#include "support/temp_dir.h"
#include "swap/swap_set.h"

namespace update_patch {
namespace {

using test::TempDir;
using test::WriteBytes;

// Waits for real, and keeps what it waited.
class RecordingWin32System : public Win32System {
 public:
  std::vector<int> waits;
  void Wait(int milliseconds) override {
    waits.push_back(milliseconds);
    Win32System::Wait(milliseconds);
  }
};

// Starts hold_file.exe on `path` for `milliseconds`.
class HoldingProcess {
 public:
  HoldingProcess(const std::string& path, int milliseconds) {
    // The holder tells when it holds the file, so that a slow start cannot make the test miss
    // the hold.
    const std::string event = "update_patch_hold_" + std::to_string(::GetCurrentProcessId());
    held_ = ::CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    char self[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string program(self, length);
    program = program.substr(0, program.find_last_of('\\') + 1) + "hold_file.exe";
    std::string command =
        "\"" + program + "\" \"" + path + "\" " + std::to_string(milliseconds) + " " + event;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ =
        held_ != nullptr && ::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr,
                                             FALSE, 0, nullptr, nullptr, &startup, &info_) != FALSE;
    if (started_) ::CloseHandle(info_.hThread);
  }
  ~HoldingProcess() {
    if (started_) ::CloseHandle(info_.hProcess);
    if (held_ != nullptr) ::CloseHandle(held_);
  }

  bool started() const { return started_; }
  // Whether it has ended (within `milliseconds`), having held the file.
  bool EndedHavingHeld(DWORD milliseconds) {
    if (::WaitForSingleObject(info_.hProcess, milliseconds) != WAIT_OBJECT_0) return false;
    DWORD code = 1;
    return ::GetExitCodeProcess(info_.hProcess, &code) && code == 0;
  }
  // Whether it holds the file now, waiting for it to say so (an emulated start takes a
  // while); false when it ended without.
  bool Holds() {
    const HANDLE either[] = {held_, info_.hProcess};
    return ::WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
  }
  DWORD ExitCode() {
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  bool started_ = false;
  HANDLE held_ = nullptr;
  PROCESS_INFORMATION info_{};
};

TEST(HeldFileTest, FileHeldForASecondIsStillPutInPlace) {
  TempDir dir;
  const std::string pack = dir / "data.pac";
  WriteBytes(pack, "old");
  Win32Files files;
  RecordingWin32System system;
  SwapSet swap(files, system);
  ASSERT_EQ(test::StageBytes(swap, pack, "new"), StageEnd::Staged);

  HoldingProcess holder(pack, 1000);
  ASSERT_TRUE(holder.started()) << ::GetLastError();
  ASSERT_TRUE(holder.Holds()) << "the holder never held the file; it ended with "
                              << holder.ExitCode();
  const Status held = files.CanReplace(pack);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.kind(), FailureKind::Busy);

  const Status put = swap.Put(pack);
  ASSERT_TRUE(put) << Describe(put.failure());
  swap.Finish();
  EXPECT_FALSE(system.waits.empty()) << "put without waiting for the holder";
  EXPECT_TRUE(holder.EndedHavingHeld(10000));
  EXPECT_EQ(test::ReadBytes(pack), "new");
  EXPECT_EQ(test::ListFolder(dir.path()), std::vector<std::string>{"data.pac"});
}

}  // namespace
}  // namespace update_patch
