#pragma once

#include "platform/digest.h"

namespace update_patch {

// SHA-1 from OpenSSL's libcrypto.
class OpenSslDigestProvider : public DigestProvider {
 public:
  std::unique_ptr<DigestContext> AcquireContext() override;
};

}  // namespace update_patch
