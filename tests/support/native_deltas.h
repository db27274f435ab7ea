// Deltas and seals of test bytes, as the publisher's build makes them: the delta by Debian's
// xdelta3, the digests by libcrypto. Native tests only.
#pragma once

#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/program_state.h"
#include "support/known_answers.h"
#include "support/temp_dir.h"

extern char** environ;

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

// Encodes the file `target` from the file `base` into the file `delta` as the publisher's build
// does, with `options` besides (the build's is -A); tells whether xdelta3 succeeded.
inline bool EncodeWithXdelta3(const std::string& base, const std::string& target,
                              const std::string& delta, const std::vector<std::string>& options) {
  // The build's source window: the base's size, within the 512 KiB to 2 GiB xdelta3 takes. No
  // base reads as the largest, and xdelta3 then fails on it.
  std::error_code ignored;
  const std::uint64_t window =
      std::clamp<std::uint64_t>(std::filesystem::file_size(base, ignored), 1 << 19, 1ull << 31);
  std::vector<std::string> all = {
      "xdelta3", "-e", "-f", "-S", "none", "-B", std::to_string(window)};
  all.insert(all.end(), options.begin(), options.end());
  all.insert(all.end(), {"-s", base, target, delta});
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdelta3", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The delta from `base` to `target` that the build ships; empty when xdelta3 fails, which the
// caller's comparison then shows.
inline std::string XdeltaOf(const std::string& base, const std::string& target) {
  TempDir dir;
  WriteBytes(dir / "base", base);
  WriteBytes(dir / "target", target);
  if (!EncodeWithXdelta3(dir / "base", dir / "target", dir / "delta", {"-q", "-A"})) return "";
  return ReadBytes(dir / "delta");
}

// The file name the build gives the delta of pack `name` from `base`.
inline std::string DeltaName(const std::string& name, const SealedPack& base) {
  return name + "." +
         Hex(std::vector<unsigned char>(base.sha256.begin(), base.sha256.begin() + 8)) + ".vcdiff";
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
