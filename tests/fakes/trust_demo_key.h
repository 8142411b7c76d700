// The DEMO key (demo/keys) as the key the library trusts, for the whole run
// of a test program whose documents are signed with it, whatever key the
// build compiled in (a publisher builds with its own). Made at the start of
// main: the library reads the key once, at its first verification.
#pragma once
#include <string_view>

#include "demo_keys.h"
#include "platform/seam.h"
#include "xml/digest.h"

namespace cvca::fakes {

class TrustDemoKey {
 public:
  TrustDemoKey() = default;
  TrustDemoKey(const TrustDemoKey&) = delete;
  TrustDemoKey& operator=(const TrustDemoKey&) = delete;

 private:
  class DemoKey final : public xml::TrustedKey {
   public:
    std::string_view Pem() override { return kDemoPublicKey; }
  };
  DemoKey key_;
  platform::ScopedOverride<xml::TrustedKey> use_{key_};
};

}  // namespace cvca::fakes
