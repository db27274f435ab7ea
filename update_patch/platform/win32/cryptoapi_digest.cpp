#include "platform/win32/cryptoapi_digest.h"

#include "platform/win32/scoped_handle.h"

namespace update_patch {

namespace {

// A hash and the provider context it was made from, which must outlive it.
class CryptoApiSha1 : public Sha1Hash {
 public:
  CryptoApiSha1(ScopedCryptProvider provider, ScopedCryptHash hash)
      : provider_(std::move(provider)), hash_(std::move(hash)) {}

  bool Add(const void* data, std::size_t size) override {
    return ::CryptHashData(hash_.Get(), static_cast<const BYTE*>(data), static_cast<DWORD>(size),
                           0) != FALSE;
  }

  bool Value(unsigned char* digest) override {
    DWORD length = kSha1Size;
    return ::CryptGetHashParam(hash_.Get(), HP_HASHVAL, digest, &length, 0) != FALSE;
  }

 private:
  // In the order of acquisition, so the hash is destroyed before the context is released.
  ScopedCryptProvider provider_;
  ScopedCryptHash hash_;
};

}  // namespace

std::unique_ptr<Sha1Hash> CryptoApiDigestProvider::CreateSha1() {
  HCRYPTPROV context = 0;
  if (!::CryptAcquireContextA(&context, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return nullptr;
  }
  ScopedCryptProvider provider(context);
  HCRYPTHASH hash = 0;
  if (!::CryptCreateHash(provider.Get(), CALG_SHA1, 0, 0, &hash)) return nullptr;
  return std::make_unique<CryptoApiSha1>(std::move(provider), ScopedCryptHash(hash));
}

bool CryptoApiDigestProvider::DigestBoth(DigestJob& first, DigestJob& second) {
  const std::atomic<bool> never{false};
  return first.Start() && first.Finish(never) && second.Start() && second.Finish(never);
}

}  // namespace update_patch
