// One CopyPackFile with the real POSIX layer, put in place as an update run puts it, and
// nothing else, so that the peak memory of this process is that of the copy.
//
// Usage: copy_pack_once [--seal SIZE SHA256 [--hash-on-copy-thread]] SOURCE DESTINATION
//   --seal checks the copy against that size and SHA-256 (hexadecimal), as a sealed update
//   does; --hash-on-copy-thread hashes on the copy's own thread instead of beside it.
// Exit code 0, or 1 when the copy failed or showed a notice, 64 for a usage error.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "bench_platform.h"
#include "packs/seal_check.h"
#include "update/copy_pack.h"

namespace {

using namespace update_patch;

// libcrypto's SHA-256 on the copy's own thread: what a check costs without a thread of its own.
class DigestOnCopyThread : public OpenSslDigestProvider {
 public:
  std::unique_ptr<Hash> CreateSha256Beside() override { return CreateSha256(); }
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<SealedPack> sealed;
  bool on_copy_thread = false;
  int first = 1;
  if (argc >= 4 && std::strcmp(argv[1], "--seal") == 0) {
    sealed = bench::ReadSeal(argv[2], argv[3]);
    first = 4;
    if (argc >= 5 && std::strcmp(argv[4], "--hash-on-copy-thread") == 0) {
      on_copy_thread = true;
      first = 5;
    }
  }
  if (argc - first != 2 || (first > 1 && !sealed)) {
    std::fprintf(stderr,
                 "usage: %s [--seal SIZE SHA256 [--hash-on-copy-thread]] SOURCE DESTINATION\n",
                 argv[0]);
    return 64;
  }
  const char* const source = argv[first];
  const char* const destination = argv[first + 1];
  bench::BenchPlatform bench;
  DigestOnCopyThread digest_on_copy_thread;
  Platform platform = bench.platform();
  DigestProvider& digest = on_copy_thread ? digest_on_copy_thread : bench.digest;
  const Platform checked{platform.ui, platform.files,  platform.disk,     platform.settings,
                         digest,      platform.system, platform.resources};
  std::optional<SealCheck> check;
  if (sealed) check.emplace(digest, &*sealed);
  update_patch::SwapSet swap(bench.files, bench.system);
  const bool copied =
      update_patch::CopyPackFile(checked, swap, destination, source, check ? &*check : nullptr)
          .ok() &&
      swap.Put(destination);
  swap.Finish();
  bench::TellNotices(bench.ui);
  if (!copied || !bench.ui.notices().empty()) {
    std::fprintf(stderr, "copy_pack_once: the copy failed\n");
    return 1;
  }
  std::printf("progress %llu\n", static_cast<unsigned long long>(bench.ui.progress_calls));
  return 0;
}
