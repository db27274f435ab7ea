// Files to read that a test controls: bytes held in memory, and a wrapper around any file that
// counts what is read and fails the read a test chooses. Free of GoogleTest, so the fuzzers
// use them too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/files.h"

namespace update_patch::test {

// Reads the bytes it was given, one way or the other.
class MemoryFile : public InputFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}

  Result<std::uint64_t> Size() override { return std::uint64_t{bytes_.size()}; }
  Result<std::size_t> Read(void* buffer, std::size_t size) override {
    const Result<std::size_t> read = ReadAt(position_, buffer, size);
    if (read) position_ += *read;
    return read;
  }
  Result<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t count = std::min<std::size_t>(size, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return count;
  }

 private:
  const std::string bytes_;
  std::uint64_t position_ = 0;
};

// Passes every call to `file`, counts the size queries, the positioned reads and their bytes,
// and fails what a test chooses: the size, or the nth positioned read (from 1), with
// `failure`; or it shows a file that shrank, whose reads end early at `shrunk_to`.
class CountingFile : public InputFile {
 public:
  explicit CountingFile(InputFile& file) : file_(file) {}

  CountingFile& FailSize(Failure failure) {
    size_failure_ = failure;
    return *this;
  }
  CountingFile& FailRead(int nth, Failure failure) {
    failing_read_ = nth;
    read_failure_ = failure;
    return *this;
  }
  CountingFile& ShrinkTo(std::uint64_t size) {
    shrunk_to_ = size;
    return *this;
  }

  int sizes() const { return sizes_; }
  int reads() const { return reads_; }
  std::uint64_t bytes_read() const { return bytes_read_; }
  // The most bytes one read asked for.
  std::size_t largest_read() const { return largest_read_; }

  Result<std::uint64_t> Size() override {
    ++sizes_;
    if (size_failure_) return *size_failure_;
    return file_.Size();
  }
  // The decoder reads at offsets only.
  Result<std::size_t> Read(void*, std::size_t) override { return Failure{FailureKind::Other, 0}; }
  Result<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    ++reads_;
    largest_read_ = std::max(largest_read_, size);
    if (reads_ == failing_read_) return read_failure_;
    if (shrunk_to_)
      size = offset >= *shrunk_to_ ? 0 : std::min<std::uint64_t>(size, *shrunk_to_ - offset);
    const Result<std::size_t> read = file_.ReadAt(offset, buffer, size);
    if (read) bytes_read_ += *read;
    return read;
  }

 private:
  InputFile& file_;
  std::optional<Failure> size_failure_;
  int failing_read_ = 0;
  Failure read_failure_;
  std::optional<std::uint64_t> shrunk_to_;
  int sizes_ = 0;
  int reads_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::size_t largest_read_ = 0;
};

}  // namespace update_patch::test
