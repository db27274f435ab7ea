// One update of the install record with the real POSIX layer, and nothing else, so that the
// peak memory of this process is that of the record: load and split it, add the three packs'
// lines as the update does, save it.
//
// Usage: uninstall_info_once RECORD
// Prints "lines N load S add S save S" (seconds of each step). Exit code 0, or 1 when the
// record could not be loaded or saved or a notice was shown, 64 for a usage error.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_platform.h"
#include "record/uninstall_info.h"
#include "swap/swap_set.h"
#include "update/run_update.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD\n", argv[0]);
    return 64;
  }
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  bench::BenchPlatform bench;
  const auto start = Clock::now();
  update_patch::UnInstallInfo record(bench.platform(), argv[1]);
  const auto loaded = Clock::now();
  for (const char* pack : {"csv.pac", "data.pac", "patch.pac"}) {
    record.AddLine(std::string("F ") + pack + ";\r\n");
  }
  const auto added = Clock::now();
  update_patch::SwapSet swap(bench.files, bench.system);
  const bool saved =
      update_patch::PutRecord(bench.platform(), record, swap) == update_patch::RecordSave::Saved;
  if (saved) swap.Finish();
  const auto done = Clock::now();
  bench::TellNotices(bench.ui);

  // Three lines alone mean that the load failed and the record lost its contents.
  const char* failure = !saved                                 ? "the save failed"
                        : record.LinesForTesting().size() <= 3 ? "the load failed"
                        : !bench.ui.notices().empty()          ? "a notice was shown"
                                                               : nullptr;
  if (failure != nullptr) {
    std::fprintf(stderr, "uninstall_info_once: %s\n", failure);
    return 1;
  }
  std::printf("lines %zu load %.6f add %.6f save %.6f\n", record.LinesForTesting().size(),
              seconds(start, loaded), seconds(loaded, added), seconds(added, done));
  return 0;
}
