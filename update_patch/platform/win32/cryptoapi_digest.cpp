#include "platform/win32/cryptoapi_digest.h"

#include "platform/win32/scoped_handle.h"

namespace update_patch {

namespace {

class CryptoApiSha1 : public Sha1Hash {
 public:
  explicit CryptoApiSha1(ScopedCryptHash hash) : hash_(std::move(hash)) {}

  bool Add(const void* data, std::size_t size) override {
    return ::CryptHashData(hash_.Get(), static_cast<const BYTE*>(data), static_cast<DWORD>(size),
                           0) != FALSE;
  }

  bool Value(unsigned char* digest) override {
    DWORD length = kSha1Size;
    return ::CryptGetHashParam(hash_.Get(), HP_HASHVAL, digest, &length, 0) != FALSE;
  }

 private:
  ScopedCryptHash hash_;
};

class CryptoApiContext : public DigestContext {
 public:
  explicit CryptoApiContext(ScopedCryptProvider provider) : provider_(std::move(provider)) {}

  std::unique_ptr<Sha1Hash> CreateSha1() override {
    HCRYPTHASH hash = 0;
    if (!::CryptCreateHash(provider_.Get(), CALG_SHA1, 0, 0, &hash)) return nullptr;
    return std::make_unique<CryptoApiSha1>(ScopedCryptHash(hash));
  }

 private:
  ScopedCryptProvider provider_;
};

}  // namespace

std::unique_ptr<DigestContext> CryptoApiDigestProvider::AcquireContext() {
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return nullptr;
  }
  return std::make_unique<CryptoApiContext>(ScopedCryptProvider(provider));
}

bool CryptoApiDigestProvider::DigestBoth(DigestJob& first, DigestJob& second) {
  const std::atomic<bool> never{false};
  return first.Start() && first.Finish(never) && second.Start() && second.Finish(never);
}

}  // namespace update_patch
