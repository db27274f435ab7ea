// Pack verification: whether the installed packs equal the shipped ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// The digest of one file into the caller's buffer, in the two halves a platform runs.
class FileDigestJob final : public DigestJob {
 public:
  FileDigestJob(Files& files, DigestProvider& provider, std::string path,
                std::vector<unsigned char>& digest);

  bool Start() override;
  bool Finish(const std::atomic<bool>& stop) override;

 private:
  Files& files_;
  DigestProvider& provider_;
  const std::string path_;
  std::vector<unsigned char>& digest_;
  // In the order of acquisition, so they are released hash first, then the context, then the
  // file.
  std::unique_ptr<InputFile> file_;
  std::unique_ptr<DigestContext> context_;
  std::unique_ptr<Sha1Hash> hash_;
  std::uint64_t size_ = 0;
  std::vector<unsigned char> buffer_;
};

// SHA-1 of the whole file. True: `digest` holds exactly the 20 bytes. False: there is no
// digest, and `digest` is unchanged or holds 20 bytes without meaning. A file that cannot be
// read whole, up to its size, has no digest.
bool ComputeFileDigest(Files& files, DigestProvider& provider, const std::string& path,
                       std::vector<unsigned char>& digest);

// The size of the file at `path`, opened for reading and closed at once; nothing when it
// cannot be opened or its size cannot be had.
std::optional<std::uint64_t> QueryFileSize(Files& files, const std::string& path);

// Compares every installed pack with the shipped one, by existence, size and digest. Only
// reads; every failure counts as a difference. Never gives Unregistered.
UpdateMode ComparePacks(const Platform& platform, const ProgramState& state);

}  // namespace update_patch
