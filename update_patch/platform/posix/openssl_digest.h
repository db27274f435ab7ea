#pragma once

#include "platform/digest.h"

namespace update_patch {

// SHA-1 from OpenSSL's libcrypto.
class OpenSslDigestProvider : public DigestProvider {
 public:
  std::unique_ptr<Sha1Hash> CreateSha1() override;
  // Both copies at once, one thread each.
  bool DigestBoth(DigestJob& first, DigestJob& second) override;
};

}  // namespace update_patch
