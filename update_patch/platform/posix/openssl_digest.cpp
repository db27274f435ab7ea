#include "platform/posix/openssl_digest.h"

#include <openssl/evp.h>

#include <optional>
#include <system_error>
#include <thread>

namespace update_patch {

namespace {

class OpenSslSha1 : public Sha1Hash {
 public:
  explicit OpenSslSha1(EVP_MD_CTX* context) : context_(context) {}
  ~OpenSslSha1() override { EVP_MD_CTX_free(context_); }
  OpenSslSha1(const OpenSslSha1&) = delete;
  OpenSslSha1& operator=(const OpenSslSha1&) = delete;

  bool Add(const void* data, std::size_t size) override {
    return EVP_DigestUpdate(context_, data, size) == 1;
  }

  bool Value(unsigned char* digest) override {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context_, digest, &length) == 1 && length == kSha1Size;
  }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

std::unique_ptr<Sha1Hash> OpenSslDigestProvider::CreateSha1() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return std::make_unique<OpenSslSha1>(context);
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
