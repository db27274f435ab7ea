// Pack verification: whether the installed packs equal the shipped ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// SHA-1 of one whole file into the caller's buffer, in the two halves a platform runs. A
// file that cannot be read whole, up to its size, has no digest; `digest` is then unchanged
// when the file could not be opened or its hash set up, and 20 bytes without meaning when
// the value could not be fetched.
class FileDigestJob final : public DigestJob {
 public:
  FileDigestJob(Files& files, DigestProvider& provider, std::string path,
                std::vector<unsigned char>& digest);

  bool Start() override;
  bool Finish(const std::atomic<bool>& stop) override;
  // After a Start that succeeded: the file's size.
  std::uint64_t size() const { return size_; }
  // Why there is no digest: the call that failed, or none when it was stopped or succeeded.
  const CallFailure& failed() const { return failed_; }
  // Tells `progress` the bytes read so far and the size after each chunk, on the thread that
  // finishes the job.
  void ReportTo(std::function<void(std::uint64_t read, std::uint64_t size)> progress) {
    progress_ = std::move(progress);
  }

 private:
  // Keeps why the digest failed; false.
  bool Fails(const char* call, Failure failure, std::string what = "");

  Files& files_;
  DigestProvider& provider_;
  const std::string path_;
  std::vector<unsigned char>& digest_;
  // In the order of acquisition, so the hash is released before the file.
  std::unique_ptr<InputFile> file_;
  std::unique_ptr<Hash> hash_;
  std::uint64_t size_ = 0;
  std::vector<unsigned char> buffer_;
  CallFailure failed_;
  std::function<void(std::uint64_t, std::uint64_t)> progress_;
};

// The size of the file at `path`, opened for reading and closed at once; nothing when it
// cannot be opened or its size cannot be had, and then in `failed`, when given, why.
std::optional<std::uint64_t> QueryFileSize(Files& files, const std::string& path,
                                           CallFailure* failed = nullptr);

// Whether the installed copy of the pack at `index` of the list equals the shipped one, by
// existence, size and digest; without a full pack beside a program built with deltas, the
// seal's size and SHA-1 stand for it. Only reads; every failure counts as a difference.
bool PackIsCurrent(const Platform& platform, const ProgramState& state, std::size_t index);

// Compares every installed pack with the shipped one, by existence, size and digest. Only
// reads; every failure counts as a difference. Never gives Unregistered.
UpdateMode ComparePacks(const Platform& platform, const ProgramState& state);

}  // namespace update_patch
