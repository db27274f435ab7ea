#include "platform/posix/openssl_digest.h"

#include <openssl/evp.h>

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

class OpenSslContext : public DigestContext {
 public:
  std::unique_ptr<Sha1Hash> CreateSha1() override {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return nullptr;
    if (EVP_DigestInit_ex(context, EVP_sha1(), nullptr) != 1) {
      EVP_MD_CTX_free(context);
      return nullptr;
    }
    return std::make_unique<OpenSslSha1>(context);
  }
};

}  // namespace

std::unique_ptr<DigestContext> OpenSslDigestProvider::AcquireContext() {
  return std::make_unique<OpenSslContext>();
}

}  // namespace update_patch
