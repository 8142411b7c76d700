// The service actions over the real service manager (Windows, or Wine,
// whose manager lists the Plug and Play service too).
#include <gtest/gtest.h>

#include "fakes/log_fixture.h"
#include "system/service_control.h"

namespace {

class Win32ServicesTest : public cvca::fakes::LoggingTest {};

TEST_F(Win32ServicesTest, ExistsAndMissing) {
  EXPECT_EQ(cvca::system::ServiceExists(u"PlugPlay"), 1);
  EXPECT_EQ(cvca::system::ServiceExists(u"cvca-no-such-service"), 0);
  EXPECT_EQ(cvca::system::ServiceUninstall(u"cvca-no-such-service"), 1);
  EXPECT_EQ(cvca::system::ServiceStop(u"cvca-no-such-service"), -1);
  const auto lines = Messages();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "caServiceExists: checking for PlugPlay\r");
  const std::string missing = "ERROR: caServiceExists: Service does not exist\r : 1060";
  EXPECT_EQ(lines[2].substr(0, missing.size()), missing);
}

}  // namespace
