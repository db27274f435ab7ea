// One ComparePacks over the pack "data.pac" with the real POSIX layer, and nothing else, so
// that the peak memory of this process is that of the comparison.
//
// Usage: compare_packs_once INSTALLED_FOLDER SHIPPED_FOLDER
// Exit code: the UpdateMode (1 NeedsUpdate, 2 AlreadyCurrent), or 64 for a usage error.
#include <cstdio>

#include "bench_platform.h"
#include "packs/compare_packs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INSTALLED_FOLDER SHIPPED_FOLDER\n", argv[0]);
    return 64;
  }
  bench::BenchPlatform bench;
  bench.system.source_folder = argv[2];

  update_patch::ProgramState state;
  state.packs = {"data.pac", ""};
  state.install_folder = argv[1];
  const update_patch::UpdateMode mode = update_patch::ComparePacks(bench.platform(), state);
  // The comparison shows nothing; anything it did show goes to standard error.
  bench::TellNotices(bench.ui);
  return static_cast<int>(mode);
}
