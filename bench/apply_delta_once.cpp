// One delta applied with the real POSIX layer, as an update stages a pack from a delta, and
// nothing else, so that the peak memory of this process is that of the decode: the base and
// the delta opened with PosixFiles, the new file made with PosixFiles::Create, written by the
// update's own WriteFromDelta, which hashes the bytes beside the writes and checks them
// against the seal, and flushed.
//
// Usage: apply_delta_once (--seal SIZE SHA256 | --no-hash) BASE DELTA OUTPUT
//   --seal: the new pack's size and SHA-256 (hexadecimal), which the bytes must have;
//   --no-hash decodes and writes alone, hashing nothing, to show what the hash costs.
// Exit code 0, or 1 when the decode, a write or the check failed (what failed on standard
// error), 64 for a usage error.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "bench_platform.h"
#include "delta/vcdiff.h"
#include "update/make_pack.h"

namespace {

using namespace update_patch;

int Failed(const StageResult& result) {
  std::fprintf(stderr, "apply_delta_once: %s %s: %s\n", result.failed.call,
               result.failed.path.c_str(), result.failed.Described().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<SealedPack> sealed;
  int first = 2;
  if (argc == 7 && std::strcmp(argv[1], "--seal") == 0) {
    sealed = bench::ReadSeal(argv[2], argv[3]);
    first = 4;
  }
  if (argc - first != 3 || (first == 2 && std::strcmp(argv[1], "--no-hash") != 0) ||
      (first == 4 && !sealed)) {
    std::fprintf(stderr, "usage: %s (--seal SIZE SHA256 | --no-hash) BASE DELTA OUTPUT\n", argv[0]);
    return 64;
  }
  const std::string base_path = argv[first];
  const std::string delta_path = argv[first + 1];
  const std::string output_path = argv[first + 2];
  bench::BenchPlatform bench;
  Result<std::unique_ptr<InputFile>> base = bench.files.OpenRead(base_path);
  if (!base)
    return Failed(StageResult::Failed(StageEnd::ReadFailed, "open", base_path, base.failure()));
  Result<std::unique_ptr<InputFile>> delta = bench.files.OpenRead(delta_path);
  if (!delta) {
    return Failed(StageResult::Failed(StageEnd::ReadFailed, "open", delta_path, delta.failure()));
  }
  Result<std::unique_ptr<OutputFile>> output = bench.files.Create(output_path, "");
  if (!output) {
    return Failed(
        StageResult::Failed(StageEnd::CannotCreate, "create", output_path, output.failure()));
  }
  const StageResult written =
      sealed ? WriteFromDelta(bench.platform(), **base, base_path, **delta, delta_path, *sealed,
                              **output, output_path)
             : ApplyDelta(**base, base_path, **delta, delta_path,
                          [&](const unsigned char* data, std::size_t size) {
                            return StageResult::OfWrite((*output)->Write(data, size));
                          });
  if (!written.ok()) return Failed(written);
  const Status flushed = (*output)->Flush();
  const Status closed = (*output)->Close();
  if (!flushed || !closed) {
    return Failed(StageResult::Failed(StageEnd::WriteFailed, "flush", output_path,
                                      flushed ? closed.failure() : flushed.failure()));
  }
  return 0;
}
