// The key the library trusts when nothing is put in its place: the one the
// build compiled in from CVCA_CONFIG_PUBLIC_KEY, byte for byte, not the DEMO
// key this test program trusts instead (test_main.cpp).
#include <gtest/gtest.h>

#include <string_view>

#include "build_key.h"
#include "demo_keys.h"
#include "platform/seam.h"
#include "xml/digest.h"

namespace {

TEST(TrustedKeyTest, WithoutOverrideTheLibraryTrustsTheKeyTheBuildCompiledIn) {
  EXPECT_EQ(cvca::platform::Seam<cvca::xml::TrustedKey>::Default().Pem(),
            std::string_view(cvca::fakes::kBuildPublicKey));
  EXPECT_EQ(cvca::xml::BuiltInPublicKey(), std::string_view(cvca::fakes::kDemoPublicKey));
}

}  // namespace
