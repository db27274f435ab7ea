// One ApplyDelta with the real POSIX layer, as an update would stage a pack from a delta, and
// nothing else, so that the peak memory of this process is that of the decode: the base and
// the delta opened with PosixFiles, the new file made with PosixFiles::Create and flushed, and
// its SHA-256 taken beside the writes as a sealed copy takes it.
//
// Usage: apply_delta_once [--no-hash] BASE DELTA OUTPUT
// Prints the SHA-256 of what it wrote, in hexadecimal; with --no-hash it hashes nothing and
// prints nothing, to show what the hash costs. Exit code 0, or 1 when the decode, a write or
// the hash failed (what failed on standard error), 64 for a usage error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "delta/vcdiff.h"
#include "platform/posix/openssl_digest.h"
#include "platform/posix/posix_files.h"

namespace {

using namespace update_patch;

int Failed(const std::string& what) {
  std::fprintf(stderr, "apply_delta_once: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool hashed = !(argc == 5 && std::strcmp(argv[1], "--no-hash") == 0);
  if (argc != (hashed ? 4 : 5)) {
    std::fprintf(stderr, "usage: %s [--no-hash] BASE DELTA OUTPUT\n", argv[0]);
    return 64;
  }
  const std::string base_path = argv[argc - 3];
  const std::string delta_path = argv[argc - 2];
  const std::string output_path = argv[argc - 1];
  PosixFiles files;
  OpenSslDigestProvider digest;
  Result<std::unique_ptr<InputFile>> base = files.OpenRead(base_path);
  Result<std::unique_ptr<InputFile>> delta = files.OpenRead(delta_path);
  if (!base || !delta) return Failed("cannot open the base or the delta");
  Result<std::unique_ptr<OutputFile>> output = files.Create(output_path, "");
  if (!output) return Failed("cannot create " + output_path);
  const std::unique_ptr<Hash> hash = hashed ? digest.CreateSha256Beside() : nullptr;
  if (hashed && !hash) return Failed("no SHA-256");

  // The hash may still read the last ChunksHeld() pieces it was given, so each piece goes
  // through one of that many buffers and one more, in turn, as a sealed copy's does.
  const std::size_t chunk = files.CopyChunkSize();
  const std::size_t parts = hashed ? hash->ChunksHeld() + 1 : 1;
  std::vector<unsigned char> buffers(parts * chunk);
  std::size_t turn = 0;
  const StageResult result = ApplyDelta(
      **base, base_path, **delta, delta_path, [&](const unsigned char* data, std::size_t size) {
        for (std::size_t at = 0; at < size; at += chunk) {
          const std::size_t count = std::min(chunk, size - at);
          unsigned char* const buffer = buffers.data() + turn++ % parts * chunk;
          std::memcpy(buffer, data + at, count);
          if (hashed && !hash->Add(buffer, count)) {
            return StageResult::Refused(StageEnd::Rejected, "seal", output_path,
                                        "SHA-256 cannot be computed");
          }
          const Status written = (*output)->Write(buffer, count);
          if (!written) return StageResult::OfWrite(written);
        }
        return StageResult{};
      });
  if (!result.ok()) {
    return Failed(std::string(result.failed.call) + " " + result.failed.path + ": " +
                  result.failed.Described());
  }
  if (!(*output)->Flush() || !(*output)->Close()) return Failed("cannot flush " + output_path);
  if (!hashed) return 0;
  unsigned char value[kSha256Size];
  if (!hash->Value(value)) return Failed("no SHA-256 value");
  for (const unsigned char byte : value) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
