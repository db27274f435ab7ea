// One whole update with the real POSIX layer, as the program runs it for a registered game,
// and nothing else, so that the peak memory of this process is that of the update. Then the
// process's own I/O counters, which show whether any pack was read or written twice.
//
// Usage: run_update_once SHIPPED_FOLDER GAME_FOLDER
// Prints "progress N rchar N wchar N read_bytes N write_bytes N". Exit code 0, or 1 when the
// update failed or showed any notice but its closing one, 64 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_platform.h"
#include "flow/program_texts.h"
#include "update/run_update.h"

namespace {

// The counter `name` of /proc/self/io, or -1.
long long IoCounter(const std::string& io, const char* name) {
  const std::string key = std::string("\n") + name + ": ";
  const std::size_t at = ("\n" + io).find(key);
  if (at == std::string::npos) return -1;
  return std::atoll(io.c_str() + at + key.size() - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SHIPPED_FOLDER GAME_FOLDER\n", argv[0]);
    return 64;
  }
  bench::BenchPlatform bench;
  bench.system.source_folder = argv[1];
  const update_patch::Platform platform = bench.platform();
  update_patch::ProgramState state;
  update_patch::LoadProgramTexts(bench.resources, state);
  state.install_folder = argv[2];
  state.update_mode = update_patch::UpdateMode::NeedsUpdate;

  const update_patch::RunOutcome result = update_patch::RunUpdate(platform, state);
  bench::TellNotices(bench.ui);
  if (result != update_patch::RunOutcome::Updated || !bench::OnlyTheClosingNotice(bench.ui)) {
    std::fprintf(stderr, "run_update_once: the update failed (result %d, %zu notices)\n",
                 static_cast<int>(result), bench.ui.notices().size());
    return 1;
  }

  // Read after the update, so that this read is not in the counts.
  std::string io;
  if (std::FILE* file = std::fopen("/proc/self/io", "r")) {
    char buffer[1024];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    io.assign(buffer, n);
    std::fclose(file);
  }
  std::printf("progress %llu rchar %lld wchar %lld read_bytes %lld write_bytes %lld\n",
              static_cast<unsigned long long>(bench.ui.progress_calls), IoCounter(io, "rchar"),
              IoCounter(io, "wchar"), IoCounter(io, "read_bytes"), IoCounter(io, "write_bytes"));
  return 0;
}
