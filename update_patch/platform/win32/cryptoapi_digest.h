#pragma once

#include "platform/digest.h"

namespace update_patch {

// SHA-1 and SHA-256 from CryptoAPI: a verify-only context of the default AES provider.
class CryptoApiDigestProvider : public DigestProvider {
 public:
  std::unique_ptr<Hash> CreateSha1() override;
  // On the calling thread, the program's only one: Add hashes before it returns.
  std::unique_ptr<Hash> CreateSha256Beside() override;
  // One copy after the other, on the calling thread.
  bool DigestBoth(DigestJob& first, DigestJob& second) override;
};

}  // namespace update_patch
