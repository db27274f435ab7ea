// The VCDIFF decoder on arbitrary bytes: the input is a base and a delta, split at the length
// its first two bytes give (little-endian; what is left when that is more), decoded from files
// held in memory, then once more with a base whose every read fails.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "delta/vcdiff.h"
#include "support/memory_file.h"

namespace update_patch {
namespace {

constexpr char kBasePath[] = "base";
constexpr char kDeltaPath[] = "delta";

struct Decoded {
  StageResult result;
  std::vector<std::size_t> sizes;  // of the sink's calls
  std::uint64_t total = 0;
};

Decoded Decode(InputFile& base, InputFile& delta) {
  Decoded decoded;
  decoded.result = ApplyDelta(base, kBasePath, delta, kDeltaPath,
                              [&decoded](const unsigned char* data, std::size_t size) {
                                FUZZ_CHECK(data != nullptr && size > 0);
                                // Every byte handed on may be read.
                                volatile unsigned char last = data[size - 1];
                                (void)last;
                                decoded.sizes.push_back(size);
                                decoded.total += size;
                                return StageResult{};
                              });
  return decoded;
}

// A base-128 integer at `at`, moving it on; false past the end or 64 bits.
bool ReadInteger(const std::string& bytes, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (;;) {
    if (at >= bytes.size() || (value >> 57) != 0) return false;
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value = value << 7 | (byte & 0x7F);
    if (byte < 0x80) return true;
  }
}

// The target sizes that the windows of a stream that decoded declare, each window's header
// read apart from the decoder: the same fields, in RFC 3284's layout.
bool DeclaredSizes(const std::string& delta, std::vector<std::uint64_t>& sizes) {
  if (delta.size() < 5) return false;
  std::size_t at = 5;
  if ((delta[4] & 0x04) != 0) {
    std::uint64_t length = 0;
    if (!ReadInteger(delta, at, length) || length > delta.size() - at) return false;
    at += static_cast<std::size_t>(length);
  }
  while (at < delta.size()) {
    const auto indicator = static_cast<unsigned char>(delta[at++]);
    std::uint64_t value = 0;
    if ((indicator & 0x03) != 0 &&
        (!ReadInteger(delta, at, value) || !ReadInteger(delta, at, value))) {
      return false;
    }
    std::uint64_t length = 0;
    if (!ReadInteger(delta, at, length) || length > delta.size() - at) return false;
    std::size_t field = at;
    if (!ReadInteger(delta, field, value)) return false;
    sizes.push_back(value);
    at += static_cast<std::size_t>(length);
  }
  return true;
}

void Check(const std::string& base_bytes, const std::string& delta_bytes) {
  test::MemoryFile base_file(base_bytes);
  test::MemoryFile delta_file(delta_bytes);
  test::CountingFile base(base_file);
  const Decoded decoded = Decode(base, delta_file);
  const StageResult& result = decoded.result;

  if (result.end == StageEnd::Staged) {
    // Each window handed on whole, as large as it declared, in order; the empty ones not at all.
    std::vector<std::uint64_t> declared;
    FUZZ_CHECK(DeclaredSizes(delta_bytes, declared));
    FUZZ_CHECK(!declared.empty());
    std::vector<std::size_t> nonempty;
    for (const std::uint64_t size : declared) {
      FUZZ_CHECK(size <= kMaxTargetWindow);
      if (size > 0) nonempty.push_back(static_cast<std::size_t>(size));
    }
    FUZZ_CHECK(decoded.sizes == nonempty);
  } else {
    // Files in memory never fail a read, and this sink never stops: a refusal, in words.
    FUZZ_CHECK(result.end == StageEnd::Rejected);
    FUZZ_CHECK(std::strcmp(result.failed.call, "delta") == 0);
    FUZZ_CHECK(result.failed.path == kDeltaPath);
    FUZZ_CHECK(!result.failed.what.empty());
    for (const std::size_t size : decoded.sizes) FUZZ_CHECK(size <= kMaxTargetWindow);
  }

  // The same again, but the base fails its size and each read: what never touched the base
  // ends as before, the rest with that failure at the first touch, never with made-up bytes.
  test::MemoryFile base_again(base_bytes);
  test::MemoryFile delta_again(delta_bytes);
  test::CountingFile failing(base_again);
  const Failure failure{FailureKind::Busy, 5};
  failing.FailSize(failure).FailRead(1, failure);
  const Decoded again = Decode(failing, delta_again);
  if (base.sizes() == 0 && base.reads() == 0) {
    FUZZ_CHECK(failing.sizes() == 0 && failing.reads() == 0);
    FUZZ_CHECK(again.result.end == result.end);
    FUZZ_CHECK(again.result.failed.what == result.failed.what);
    FUZZ_CHECK(again.sizes == decoded.sizes);
  } else {
    FUZZ_CHECK(again.result.end == StageEnd::ReadFailed);
    FUZZ_CHECK(again.result.failed.path == kBasePath);
    FUZZ_CHECK(again.result.failed.failure == failure);
    FUZZ_CHECK(again.total <= decoded.total);
  }
}

}  // namespace
}  // namespace update_patch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t stated = data[0] | std::size_t{data[1]} << 8;
  const std::size_t base_size = stated < size - 2 ? stated : size - 2;
  const auto* bytes = reinterpret_cast<const char*>(data + 2);
  update_patch::Check(std::string(bytes, base_size),
                      std::string(bytes + base_size, size - 2 - base_size));
  return 0;
}
