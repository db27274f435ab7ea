#include "platform/posix/openssl_digest.h"

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace update_patch {

namespace {

// A libcrypto digest context, freed when destroyed.
class OpenSslHash : public Hash {
 public:
  OpenSslHash(EVP_MD_CTX* context, std::size_t size) : context_(context), size_(size) {}
  ~OpenSslHash() override { EVP_MD_CTX_free(context_); }
  OpenSslHash(const OpenSslHash&) = delete;
  OpenSslHash& operator=(const OpenSslHash&) = delete;

  bool Add(const void* data, std::size_t size) override {
    return EVP_DigestUpdate(context_, data, size) == 1;
  }

  bool Value(unsigned char* digest) override {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context_, digest, &length) == 1 && length == size_;
  }

 private:
  EVP_MD_CTX* context_;
  const std::size_t size_;
};

std::unique_ptr<OpenSslHash> CreateHash(const EVP_MD* type, std::size_t size) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_DigestInit_ex(context, type, nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return std::make_unique<OpenSslHash>(context, size);
}

// A hash on a thread of its own: Add hands the bytes over and returns while they are hashed,
// so a copy's reads and writes go on meanwhile. Add waits while kChunksHeld chunks wait or are
// hashed, and Value until all are hashed.
class HashBeside : public Hash {
 public:
  // One chunk in waiting beside the one being hashed, so that a hand-over seldom waits for the
  // hash; more made the copy no faster (bench/README.md), only its buffer larger.
  static constexpr std::size_t kChunksHeld = 2;

  explicit HashBeside(std::unique_ptr<Hash> hash)
      : hash_(std::move(hash)), worker_([this] { Work(); }) {}
  ~HashBeside() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }
  HashBeside(const HashBeside&) = delete;
  HashBeside& operator=(const HashBeside&) = delete;

  bool Add(const void* data, std::size_t size) override {
    std::unique_lock<std::mutex> lock(mutex_);
    hashed_.wait(lock, [this] { return pending_.size() < kChunksHeld; });
    if (!added_) return false;
    pending_.push_back({data, size});
    lock.unlock();
    ready_.notify_one();
    return true;
  }

  bool Value(unsigned char* digest) override {
    std::unique_lock<std::mutex> lock(mutex_);
    hashed_.wait(lock, [this] { return pending_.empty(); });
    return added_ && hash_->Value(digest);
  }

  std::size_t ChunksHeld() const override { return kChunksHeld; }

 private:
  struct Chunk {
    const void* data;
    std::size_t size;
  };

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !pending_.empty() || quit_; });
      // Chunks handed over are hashed before the thread ends, as their bytes are still there.
      if (pending_.empty()) return;
      const Chunk chunk = pending_.front();
      lock.unlock();
      const bool added = hash_->Add(chunk.data, chunk.size);
      lock.lock();
      added_ = added_ && added;
      // Only now, so that its bytes are not reused while they are read.
      pending_.pop_front();
      hashed_.notify_one();
    }
  }

  const std::unique_ptr<Hash> hash_;
  std::mutex mutex_;
  std::condition_variable ready_;   // a chunk was handed over, or the hash ends
  std::condition_variable hashed_;  // a chunk was hashed
  std::deque<Chunk> pending_;       // the one being hashed first
  bool added_ = true;
  bool quit_ = false;
  // Last, so that it starts when everything it uses is there.
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Hash> OpenSslDigestProvider::CreateSha1() {
  return CreateHash(EVP_sha1(), kSha1Size);
}

std::unique_ptr<Hash> OpenSslDigestProvider::CreateSha256() {
  return CreateHash(EVP_sha256(), kSha256Size);
}

std::unique_ptr<Hash> OpenSslDigestProvider::CreateSha256Beside() {
  std::unique_ptr<Hash> hash = CreateSha256();
  if (!hash) return nullptr;
  try {
    return std::make_unique<HashBeside>(std::move(hash));
  } catch (const std::system_error&) {
    // No second thread to be had: hashed on the copy's own.
    return CreateSha256();
  }
}

namespace {

// Finishes `job`, and on failure stops the other side, whose result no longer matters. Nothing
// may leave a thread's function, so whatever is thrown counts as failure too.
bool FinishOrStop(DigestJob& job, std::atomic<bool>& stop) noexcept {
  bool done = false;
  try {
    done = job.Finish(stop);
  } catch (...) {
  }
  if (!done) stop.store(true, std::memory_order_relaxed);
  return done;
}

}  // namespace

bool OpenSslDigestProvider::DigestBoth(DigestJob& first, DigestJob& second) {
  // Both are opened first, on this thread: a copy that cannot be opened is told before any
  // reading, and the shipped copy is not touched when the installed one cannot be.
  if (!first.Start() || !second.Start()) return false;
  std::atomic<bool> stop{false};
  bool second_done = false;
  std::optional<std::thread> helper;
  try {
    helper.emplace([&] { second_done = FinishOrStop(second, stop); });
  } catch (const std::system_error&) {
    // No second thread to be had: one copy after the other.
    return FinishOrStop(first, stop) && FinishOrStop(second, stop);
  }
  const bool first_done = FinishOrStop(first, stop);
  helper->join();
  return first_done && second_done;
}

}  // namespace update_patch
