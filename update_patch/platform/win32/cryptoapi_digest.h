#pragma once

#include "platform/digest.h"
#include "platform/win32/win32_calls.h"

namespace update_patch {

// SHA-1 and SHA-256 from CryptoAPI: a verify-only context of the default AES provider.
class CryptoApiDigestProvider : public DigestProvider {
 public:
  // Makes every call through `calls`, which must outlive it and every hash it makes.
  explicit CryptoApiDigestProvider(const Win32Calls& calls = kDefaultWin32Calls) : calls_(calls) {}

  std::unique_ptr<Hash> CreateSha1() override;
  // On the calling thread, the program's only one: Add hashes before it returns.
  std::unique_ptr<Hash> CreateSha256Beside() override;
  // One copy after the other, on the calling thread.
  bool DigestBoth(DigestJob& first, DigestJob& second) override;

 private:
  const Win32Calls& calls_;
};

}  // namespace update_patch
