#include "platform/win32/cryptoapi_digest.h"

#include "platform/win32/scoped_handle.h"

namespace update_patch {

namespace {

// A hash and the provider context it was made from, which must outlive it.
class CryptoApiHash : public Hash {
 public:
  CryptoApiHash(ScopedCryptProvider provider, ScopedCryptHash hash, DWORD size,
                const Win32Calls& calls)
      : provider_(std::move(provider)), hash_(std::move(hash)), size_(size), calls_(calls) {}

  bool Add(const void* data, std::size_t size) override {
    return calls_.CryptHashData(hash_.Get(), static_cast<const BYTE*>(data),
                                static_cast<DWORD>(size), 0) != FALSE;
  }

  bool Value(unsigned char* digest) override {
    DWORD length = size_;
    return calls_.CryptGetHashParam(hash_.Get(), HP_HASHVAL, digest, &length, 0) != FALSE;
  }

 private:
  // In the order of acquisition, so the hash is destroyed before the context is released.
  ScopedCryptProvider provider_;
  ScopedCryptHash hash_;
  const DWORD size_;
  const Win32Calls& calls_;
};

// A hash of `algorithm` from a verify-only context of the default AES provider.
std::unique_ptr<Hash> CreateHash(ALG_ID algorithm, DWORD size, const Win32Calls& calls) {
  HCRYPTPROV context = 0;
  if (!calls.CryptAcquireContextA(&context, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    return nullptr;
  }
  ScopedCryptProvider provider(context, calls);
  HCRYPTHASH hash = 0;
  if (!calls.CryptCreateHash(provider.Get(), algorithm, 0, 0, &hash)) return nullptr;
  return std::make_unique<CryptoApiHash>(std::move(provider), ScopedCryptHash(hash, calls), size,
                                         calls);
}

}  // namespace

std::unique_ptr<Hash> CryptoApiDigestProvider::CreateSha1() {
  return CreateHash(CALG_SHA1, kSha1Size, calls_);
}

std::unique_ptr<Hash> CryptoApiDigestProvider::CreateSha256Beside() {
  return CreateHash(CALG_SHA_256, kSha256Size, calls_);
}

bool CryptoApiDigestProvider::DigestBoth(DigestJob& first, DigestJob& second) {
  const std::atomic<bool> never{false};
  return first.Start() && first.Finish(never) && second.Start() && second.Finish(never);
}

}  // namespace update_patch
