// Deltas and seals of test bytes, as the publisher's build makes them: the delta by Debian's
// xdelta3, the digests by libcrypto. Native tests only.
#pragma once

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/program_state.h"
#include "support/temp_dir.h"

namespace update_patch::test {

// The size and digests of `bytes`, as the seal holds them.
inline SealedPack SealOf(const std::string& bytes) {
  SealedPack sealed;
  sealed.size = bytes.size();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  ::SHA256(data, bytes.size(), sealed.sha256.data());
  ::SHA1(data, bytes.size(), sealed.sha1.data());
  return sealed;
}

// The delta from `base` to `target` that the build ships; empty when xdelta3 fails, which the
// caller's comparison then shows.
inline std::string XdeltaOf(const std::string& base, const std::string& target) {
  TempDir dir;
  WriteBytes(dir / "base", base);
  WriteBytes(dir / "target", target);
  // A source window over the whole base, no larger: xdelta3 takes at least 512 KiB.
  std::size_t window = std::size_t{1} << 19;
  while (window < base.size()) window <<= 1;
  const std::string command = "xdelta3 -e -f -q -S none -A -B " + std::to_string(window) + " -s '" +
                              (dir / "base") + "' '" + (dir / "target") + "' '" + (dir / "delta") +
                              "'";
  if (std::system(command.c_str()) != 0) return "";
  return ReadBytes(dir / "delta");
}

// The file name the build gives the delta of pack `name` from `base`.
inline std::string DeltaName(const std::string& name, const SealedPack& base) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < 8; ++i) {
    hex.push_back(kDigits[base.sha256[i] >> 4]);
    hex.push_back(kDigits[base.sha256[i] & 15]);
  }
  return name + "." + hex + ".vcdiff";
}

// The seal's entry of a delta of the pack at `pack`, `name` in both of its forms.
inline SealedDelta DeltaEntry(std::size_t pack, const std::string& name, const std::string& base,
                              const std::string& delta) {
  const SealedPack base_seal = SealOf(base);
  const SealedPack delta_seal = SealOf(delta);
  SealedDelta entry;
  entry.pack = pack;
  entry.base_size = base_seal.size;
  entry.base_sha256 = base_seal.sha256;
  entry.size = delta_seal.size;
  entry.sha256 = delta_seal.sha256;
  entry.name = entry.file_name = DeltaName(name, base_seal);
  return entry;
}

}  // namespace update_patch::test
