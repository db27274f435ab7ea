#pragma once

#include "platform/digest.h"

namespace update_patch {

// SHA-1 from CryptoAPI: a verify-only context of the default AES provider.
class CryptoApiDigestProvider : public DigestProvider {
 public:
  std::unique_ptr<Sha1Hash> CreateSha1() override;
  // One copy after the other, on the calling thread.
  bool DigestBoth(DigestJob& first, DigestJob& second) override;
};

}  // namespace update_patch
