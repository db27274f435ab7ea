#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace update_patch::test {

// Bytes placed at the very end of a readable page, with an unreadable page right behind them:
// a reader that goes one byte too far crashes the test instead of passing by luck.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::string& bytes) : size_(bytes.size()) {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    mapping_ =
        ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto* base = static_cast<unsigned char*>(mapping_);
    ::mprotect(base + page_, page_, PROT_NONE);
    data_ = base + page_ - size_;
    std::memcpy(data_, bytes.data(), size_);
  }
  ~GuardedBytes() { ::munmap(mapping_, 2 * page_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t page_ = 0;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;
  unsigned char* data_ = nullptr;
};

}  // namespace update_patch::test
