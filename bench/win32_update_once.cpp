// One whole update with the real Windows layer, as the program runs it for a registered game,
// timed from inside, so that Wine's start-up is not counted. bench_wine_update.py runs it under
// Wine.
//
// Usage: win32_update_once SHIPPED_FOLDER GAME_FOLDER [--without-flush]
// --without-flush leaves out the flush of each file put in place (Files::MakeDurable), as the
// program did before it had one, so that its cost shows.
// Prints "update_ms N flush_ms N flushes N": the whole RunUpdate, and the time in the flushes
// after the puts. Exit code 0, or 1 when the update failed or showed any notice but its closing
// one, 64 for a usage error.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "flow/program_texts.h"
#include "platform/platform.h"
#include "platform/win32/cryptoapi_digest.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_resources.h"
#include "platform/win32/win32_settings.h"
#include "platform/win32/win32_system.h"
#include "support/stand_ins.h"
#include "update/run_update.h"

namespace {

using namespace update_patch;

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

// The real files, with the flush after each put timed, or left out.
class TimedFiles : public Win32Files {
 public:
  explicit TimedFiles(bool flush) : flush_(flush) {}

  double flush_ms = 0;
  int flushes = 0;

  void MakeDurable(const std::string& path) override {
    if (!flush_) return;
    LARGE_INTEGER start, end;
    ::QueryPerformanceCounter(&start);
    Win32Files::MakeDurable(path);
    ::QueryPerformanceCounter(&end);
    flush_ms += Milliseconds(start, end);
    ++flushes;
  }

 private:
  bool flush_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool without_flush = argc == 4 && std::strcmp(argv[3], "--without-flush") == 0;
  if (argc != 3 && !without_flush) {
    std::fprintf(stderr, "usage: %s SHIPPED_FOLDER GAME_FOLDER [--without-flush]\n", argv[0]);
    return 64;
  }
  // Nobody answers, and a retry does not sleep.
  test::StandInUi ui;
  ui.keep_progress = false;
  TimedFiles files(!without_flush);
  Win32Disk disk;
  Win32Settings settings;
  CryptoApiDigestProvider digest;
  Win32System real_system;
  test::StandInSystem system(real_system);
  system.source_folder = argv[1];
  Win32Resources resources;
  const Platform platform{ui, files, disk, settings, digest, system, resources};
  ProgramState state;
  LoadProgramTexts(resources, state);
  state.install_folder = argv[2];
  state.update_mode = UpdateMode::NeedsUpdate;

  LARGE_INTEGER start, end;
  ::QueryPerformanceCounter(&start);
  const RunOutcome result = RunUpdate(platform, state);
  ::QueryPerformanceCounter(&end);
  for (const test::RecordedNotice& notice : ui.notices()) {
    if (notice.kind != NoticeKind::Plain) std::fprintf(stderr, "notice: %s\n", notice.text.c_str());
  }
  if (result != RunOutcome::Updated || ui.notices().size() != 1 ||
      ui.notices()[0].kind != NoticeKind::Plain) {
    std::fprintf(stderr, "win32_update_once: the update failed (result %d, %d notices)\n",
                 static_cast<int>(result), static_cast<int>(ui.notices().size()));
    return 1;
  }
  std::printf("update_ms %.3f flush_ms %.3f flushes %d\n", Milliseconds(start, end), files.flush_ms,
              files.flushes);
  return 0;
}
