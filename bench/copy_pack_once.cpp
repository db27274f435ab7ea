// One CopyPackFile with the real POSIX layer, put in place as an update run puts it, and
// nothing else, so that the peak memory of this process is that of the copy.
//
// Usage: copy_pack_once SOURCE DESTINATION
// Exit code 0, or 1 when the copy failed or showed a notice, 64 for a usage error.
#include <cstdio>

#include "bench_platform.h"
#include "update/copy_pack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
    return 64;
  }
  bench::BenchPlatform bench;
  update_patch::SwapSet swap(bench.files, bench.system);
  const bool copied =
      update_patch::CopyPackFile(bench.platform(), "data.pac", swap, argv[2], argv[1]) &&
      swap.Put(argv[2]);
  swap.Finish();
  bench::TellNotices(bench.ui);
  if (!copied || !bench.ui.notices().empty()) {
    std::fprintf(stderr, "copy_pack_once: the copy failed\n");
    return 1;
  }
  std::printf("progress %llu\n", static_cast<unsigned long long>(bench.ui.progress_calls));
  return 0;
}
