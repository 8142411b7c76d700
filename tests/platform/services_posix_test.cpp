// The POSIX build has no service manager: every service action gives its
// "cannot open the manager" result.
#include <gtest/gtest.h>

#include "fakes/log_fixture.h"
#include "system/service_control.h"

namespace {

class PosixServicesTest : public cvca::fakes::LoggingTest {};

TEST_F(PosixServicesTest, ManagerCannotBeOpened) {
  EXPECT_EQ(cvca::system::ServiceExists(u"cron"), -1);
  EXPECT_EQ(cvca::system::ServiceStart(u"cron"), -1);
  EXPECT_EQ(cvca::system::ServiceStop(u"cron"), -1);
  EXPECT_EQ(cvca::system::ServiceUninstall(u"cron"), 1);
  const auto lines = Messages();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], "ERROR: caServiceExists: OpenSCManager failed\r : 120");
}

}  // namespace
