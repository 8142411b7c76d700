/*
 * Drives the service actions behind caServiceExists, caServiceStart, caServiceStop and
 * caServiceUninstall, plus ServiceWaitDelay. They run against a fake service manager whose queries
 * return a scripted list or a generator of statuses, and the fixture's clock counts the
 * milliseconds slept. Start and stop connect, open the service, query, send their request and then
 * poll. Each sleep lasts ServiceWaitDelay of the current wait hint, and the wait ends when the
 * state leaves pending, when the check point has not advanced for the span of the hint, or at the
 * overall limit. A failed wait logs the last status read, and start on a running service first
 * runs stop.
 */
#include "system/service_control.h"

#include <gtest/gtest.h>

#include "fakes/fake_services.h"
#include "fakes/log_fixture.h"
#include "frame/exports.h"

namespace {

using cvca::fakes::FakeServiceManager;
using cvca::platform::ScopedOverride;
using cvca::platform::ServiceStatus;
using Strings = std::vector<std::string>;
namespace state = cvca::platform::service_state;

// Arguments run current, check point, wait hint, exit code, but ServiceStatus holds current, exit
// code, check point, wait hint, so the helper reorders them.
ServiceStatus S(std::uint32_t current, std::uint32_t checkPoint = 0, std::uint32_t waitHint = 0,
                std::uint32_t exitCode = 0) {
  return ServiceStatus{current, exitCode, checkPoint, waitHint};
}

class ServiceControlTest : public cvca::fakes::LoggingTest {
 protected:
  // Runs after every test, so each path must close every handle it opened.
  ~ServiceControlTest() override { EXPECT_EQ(scm_.openHandles, 0) << "every handle is closed"; }

  FakeServiceManager scm_;
  ScopedOverride<cvca::platform::ServiceManager> useScm_{scm_};
};

// ---- caServiceExists

TEST_F(ServiceControlTest, ExistsResults) {
  struct Case {
    std::optional<std::uint32_t> connectError, openError;
    std::int32_t result;
    Strings lines;
  };
  // The result is 1 when the service opens, and 0 with an error line when the open fails with
  // 1060. Any other open failure returns its own code with no error line (5 returns 5), and a
  // manager that cannot be opened gives -1.
  const Case cases[] = {
      {{}, {}, 1, {"caServiceExists: checking for cvsvc\r"}},
      {{}, 1060, 0, {"caServiceExists: checking for cvsvc\r", "ERROR: caServiceExists: Service does not exist\r : 1060"}},
      {{}, 5, 5, {"caServiceExists: checking for cvsvc\r"}},
      {5, {}, -1,
       {"caServiceExists: checking for cvsvc\r", "ERROR: caServiceExists: OpenSCManager failed\r : 5 : Access is denied.\r"}},
  };
  for (const auto& c : cases) {
    // Log reset per case, so Messages() holds only that case's lines.
    InstallLog::ResetForTesting();
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::Open();
    scm_.connectError = c.connectError;
    scm_.openError = c.openError;
    scm_.calls.clear();
    EXPECT_EQ(cvca::system::ServiceExists(u"cvsvc"), c.result);
    EXPECT_EQ(Messages(), c.lines);
    EXPECT_EQ(scm_.openHandles, 0);
  }
  // The last successful open: the service is closed before the manager.
  scm_.connectError.reset();
  scm_.openError.reset();
  scm_.calls.clear();
  cvca::system::ServiceExists(u"cvsvc");
  EXPECT_EQ(scm_.calls, (Strings{"connect", "open cvsvc", "close service", "close manager"}));
}

TEST_F(ServiceControlTest, ExportsRunThroughTheCoreAndOpenTheLog) {
  InstallLog::ResetForTesting();
  // Every export sees the open fail with 1060: exists gives 0, start and stop give -1, and
  // uninstall gives 1.
  scm_.openError = 1060;
  const std::u16string name = u"cvsvc";
  const auto* exportName = reinterpret_cast<const cvca::ExportChar*>(name.c_str());
  EXPECT_EQ(caServiceExists(exportName), 0);
  EXPECT_EQ(caServiceStart(exportName), -1);
  EXPECT_EQ(caServiceStop(exportName), -1);
  EXPECT_EQ(caServiceUninstall(exportName), 1);
  EXPECT_EQ(caServiceExists(nullptr), 0);
  // Each of the five calls logs two lines, ten in all, so index 8 is the first line of the null
  // call, which prints the name as (null).
  EXPECT_EQ(Messages().size(), 10u);
  EXPECT_EQ(Messages()[8], "caServiceExists: checking for (null)\r");
}

// ---- the wait delay

TEST(ServiceWaitDelay, TenthOfTheHintBetweenOneAndTenSeconds) {
  // The delay is the hint divided by ten, held between 1000 and 10000 ms. 10010 gives 1001, 25000
  // gives 2500, and 0xFFFFFFFF reaches the upper bound without overflow.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 1000},       {500, 1000},     {9999, 1000},     {10000, 1000},    {10010, 1001},
      {25000, 2500},   {100000, 10000}, {100010, 10000},  {300000, 10000},  {0xFFFFFFFFu, 10000},
  };
  for (const auto& [hint, delay] : cases) EXPECT_EQ(cvca::system::ServiceWaitDelay(hint), delay) << hint;
}

// ---- caServiceStart

TEST_F(ServiceControlTest, StartStoppedServiceWaitsUntilRunning) {
  // Statuses are returned in query order: stopped before the start request, then two pending
  // statuses and running after it.
  scm_.statuses = {S(state::kStopped), S(state::kStartPending, 1, 25000), S(state::kStartPending, 2, 25000),
                   S(state::kRunning)};
  EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc"), 0);
  EXPECT_EQ(Messages(), (Strings{"caServiceStart: in RunService cvsvc\r",
                                 "caServiceStart: Checking current service status\r",
                                 "caServiceStart: Starting Service\r", "caServiceStart: Service Starting\r",
                                 "caServiceStart: Service started\r"}));
  // Hint 25000 gives a 2500 ms delay. The three queries after the request need two sleeps between
  // them, 5000 ms in all.
  EXPECT_EQ(clock_.sleptMs, 5000u) << "two sleeps of a tenth of 25 s";
  // Start queries once right after its request and again after each sleep. It then closes the
  // service before the manager.
  EXPECT_EQ(scm_.calls, (Strings{"connect", "open cvsvc", "query", "start", "query", "query", "query",
                                 "close service", "close manager"}));
}

TEST_F(ServiceControlTest, StartRunningServiceRestartsItThroughStop) {
  // Start reads the first status and the stop it calls for a running service reads the second.
  // Stop and start then each wait through one pending status.
  scm_.statuses = {S(state::kRunning), S(state::kRunning), S(state::kStopPending, 1, 0), S(state::kStopped),
                   S(state::kStartPending, 1, 0), S(state::kRunning)};
  EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc"), 0);
  EXPECT_EQ(Messages(), (Strings{"caServiceStart: in RunService cvsvc\r",
                                 "caServiceStart: Checking current service status\r",
                                 "caServiceStart: Service is already running\r", "caServiceStop: in caServiceStop cvsvc\r",
                                 "caServiceStop: Stopping Service\r", "caServiceStop: Service Stopping\r",
                                 "caServiceStop: Service stopped\r", "caServiceStart: Starting Service\r",
                                 "caServiceStart: Service Starting\r", "caServiceStart: Service started\r"}));
}

TEST_F(ServiceControlTest, StartGivesUpWhenTheRestartCannotStop) {
  scm_.statuses = {S(state::kRunning)};
  // Code 1052 makes the stop request fail, so the restart ends before any start request.
  scm_.stopError = 1052;
  EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc"), -1);
  const Strings lines = Messages();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "ERROR: caServiceStop: ControlService failed\r : 1052");
  EXPECT_EQ(lines.back(), "ERROR: caServiceStart: Unable to stop service\r");
  EXPECT_EQ(std::count(scm_.calls.begin(), scm_.calls.end(), "start"), 0) << "no start is attempted";
}

TEST_F(ServiceControlTest, StartFailuresBeforeTheWait) {
  struct Case {
    const char* what;
    std::function<void(FakeServiceManager&)> setUp;
    std::string lastLine;
  };
  const Case cases[] = {
      {"manager", [](auto& f) { f.connectError = 5; }, "ERROR: caServiceStart: OpenSCManager failed\r : 5 : Access is denied.\r"},
      {"service", [](auto& f) { f.openError = 1060; }, "ERROR: caServiceStart: OpenService failed cvsvc\r : 1060"},
      {"first query", [](auto& f) { f.failingQueries = {0}; }, "ERROR: caServiceStart: QueryServiceStatusEx failed\r : 6"},
      {"start request", [](auto& f) { f.startError = 1058; }, "ERROR: caServiceStart: StartService failed\r : 1058"},
      // After the start request a failed query is only a trace line.
      {"query after start", [](auto& f) { f.failingQueries = {1}; }, "caServiceStart: QueryServiceStatusEx failed\r"},
  };
  for (const auto& c : cases) {
    FakeServiceManager fresh;
    // Stop pending is neither running nor stopped, so start goes straight to its request without
    // the restart.
    fresh.statuses = {S(state::kStopPending, 0, 0)};
    c.setUp(fresh);
    ScopedOverride<cvca::platform::ServiceManager> use(fresh);
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
    // Failures up to the request end with an error line. A failed query just after the request
    // ends with a trace line instead, yet still returns -1.
    EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc"), -1) << c.what;
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), c.lastLine) << c.what;
    EXPECT_EQ(fresh.openHandles, 0) << c.what;
  }
}

TEST_F(ServiceControlTest, QueryFailureInsideTheWaitReportsTheLastGoodStatus) {
  // The third query, the first after a sleep, fails. The log then reports the pending status read
  // before it: exit code 7, check point 3, hint 2000.
  scm_.statuses = {S(state::kStopped), S(state::kStartPending, 3, 2000, 7)};
  scm_.failingQueries = {2};
  EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc"), -1);
  const Strings lines = Messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "ERROR: caServiceStart: QueryServiceStatusEx failed : 6");
  EXPECT_EQ(lines[lines.size() - 2], "ERROR: caServiceStart: Service failed to start\r");
  EXPECT_EQ(lines.back(), "ERROR: \tCurrent State: 2 Exit Code: 7 Check Point: 3 Wait Hint: 2000\r");
}

TEST_F(ServiceControlTest, StalledStartIsGivenItsWaitHintFromTheLastAdvance) {
  // Check point 1 after the request, 2 after the first sleep, then no more
  // progress; with a 3 s hint the action gives up once 3 s have passed
  // without an advance.
  scm_.statuses = {S(state::kStopped), S(state::kStartPending, 1, 3000), S(state::kStartPending, 2, 3000),
                   S(state::kStartPending, 2, 3000)};
  EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc"), -1);
  // Hint 3000 gives 300, raised to the 1000 ms minimum. One sleep brings check point 2, and four
  // more sleeps pass with it unchanged before the wait ends, 5000 ms in all.
  EXPECT_EQ(clock_.sleptMs, 1000u + 4000u);
  EXPECT_EQ(Messages().back(), "ERROR: \tCurrent State: 2 Exit Code: 0 Check Point: 2 Wait Hint: 3000\r");
}

TEST_F(ServiceControlTest, ZeroWaitHintWithoutProgressEndsAfterOneSecond) {
  // With hint 0 and no advance, one sleep of the 1000 ms minimum is enough to give up.
  scm_.statuses = {S(state::kStopped), S(state::kStartPending, 0, 0)};
  EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc"), -1);
  EXPECT_EQ(clock_.sleptMs, 1000u);
}

TEST_F(ServiceControlTest, SlowProgressIsWaitedFor) {
  // The check point rises every fourth query, well inside a 5 s hint.
  scm_.generator = [](int index) {
    if (index == 0) return S(state::kStopped);
    if (index >= 40) return S(state::kRunning);
    return S(state::kStartPending, static_cast<std::uint32_t>(index / 4), 5000);
  };
  EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc"), 0);
  // Hint 5000 gives the 1000 ms minimum. 40 queries after the request need 39 sleeps, and an
  // advance every 4000 ms stays inside the 5000 ms hint.
  EXPECT_EQ(clock_.sleptMs, 39u * 1000u);
}

TEST_F(ServiceControlTest, EndlessProgressStopsAtTheOverallLimit) {
  // The check point rises on every query, so only the overall limit can end the wait.
  scm_.generator = [](int index) {
    if (index == 0) return S(state::kStopped);
    return S(state::kStartPending, static_cast<std::uint32_t>(index), 0);
  };
  // With a 30000 ms limit and 1000 ms sleeps, the wait stops with code 1460 after 30 sleeps. The
  // last query is the 31st after the request, so the check point is 31.
  EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc", 30000), -1);
  EXPECT_EQ(clock_.sleptMs, 30000u);
  const Strings lines = Messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            "ERROR: caServiceStart: gave up waiting for the service after the limit of 30000 ms\r : 1460");
  EXPECT_EQ(lines[lines.size() - 2], "ERROR: caServiceStart: Service failed to start\r");
  EXPECT_EQ(lines.back(), "ERROR: \tCurrent State: 2 Exit Code: 0 Check Point: 31 Wait Hint: 0\r");
}

TEST_F(ServiceControlTest, DefaultLimitIsTheBuildSettingOfTenMinutes) {
  // The export uses the default limit. Hint 300000 gives 30000, capped at 10000, so 60 sleeps
  // reach 600000.
  EXPECT_EQ(cvca::system::kServiceWaitLimitMs, 600000u);
  scm_.generator = [](int index) {
    if (index == 0) return S(state::kStopped);
    return S(state::kStartPending, static_cast<std::uint32_t>(index), 300000);
  };
  const std::u16string name = u"cvsvc";
  EXPECT_EQ(caServiceStart(reinterpret_cast<const cvca::ExportChar*>(name.c_str())), -1);
  EXPECT_EQ(clock_.sleptMs, 600000u) << "10-second sleeps up to the limit";
}

TEST_F(ServiceControlTest, HoursOfWaitHintWithoutProgressStopAtTheLimit) {
  // A three-hour hint with no advance would keep the stall check waiting that long. The 600000 ms
  // limit ends the stop wait first, using 10000 ms sleeps, and the stop status line has no tab,
  // unlike start's.
  scm_.statuses = {S(state::kRunning), S(state::kStopPending, 0, 3 * 3600 * 1000)};
  EXPECT_EQ(cvca::system::ServiceStop(u"cvsvc", 600000), -1);
  EXPECT_EQ(clock_.sleptMs, 600000u);
  const Strings lines = Messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            "ERROR: caServiceStop: gave up waiting for the service after the limit of 600000 ms\r : 1460");
  EXPECT_EQ(lines.back(), "ERROR: Current State: 3 Exit Code: 0 Check Point: 0 Wait Hint: 10800000\r");
}

TEST_F(ServiceControlTest, WrappingTickCountIsHarmless) {
  // The tick starts 4096 ms below the 32-bit wrap, and hint 20000 gives 2000 ms sleeps, so the
  // wrap falls during the third sleep. Success after exactly 6000 ms shows the wrap neither ends
  // nor lengthens the wait.
  clock_.tick = 0xFFFFF000u;
  scm_.statuses = {S(state::kStopped), S(state::kStartPending, 1, 20000), S(state::kStartPending, 1, 20000),
                   S(state::kStartPending, 1, 20000), S(state::kRunning)};
  EXPECT_EQ(cvca::system::ServiceStart(u"cvsvc"), 0);
  EXPECT_EQ(clock_.sleptMs, 6000u);
}

// ---- caServiceStop

TEST_F(ServiceControlTest, StopAlreadyStoppedSucceedsWithAnErrorLine) {
  scm_.statuses = {S(state::kStopped)};
  // An already stopped service counts as success: it returns 0 while logging an error line, and no
  // stop request is sent.
  EXPECT_EQ(cvca::system::ServiceStop(u"cvsvc"), 0);
  EXPECT_EQ(Messages(), (Strings{"caServiceStop: in caServiceStop cvsvc\r",
                                 "ERROR: caServiceStop: Service is already stopped\r"}));
  EXPECT_EQ(std::count(scm_.calls.begin(), scm_.calls.end(), "stop"), 0);
}

TEST_F(ServiceControlTest, StopEndingInAnotherStateFails) {
  // The wait ends once the state leaves stop pending. Ending in running instead of stopped fails
  // and logs that status with exit code 1067.
  scm_.statuses = {S(state::kRunning), S(state::kStopPending, 1, 0), S(state::kRunning, 0, 0, 1067)};
  EXPECT_EQ(cvca::system::ServiceStop(u"cvsvc"), -1);
  EXPECT_EQ(Messages(), (Strings{"caServiceStop: in caServiceStop cvsvc\r", "caServiceStop: Stopping Service\r",
                                 "caServiceStop: Service Stopping\r", "ERROR: caServiceStop: Service failed to stop\r",
                                 "ERROR: Current State: 4 Exit Code: 1067 Check Point: 0 Wait Hint: 0\r"}));
}

TEST_F(ServiceControlTest, StopFailures) {
  struct Case {
    const char* what;
    std::function<void(FakeServiceManager&)> setUp;
    std::string lastLine;
  };
  const Case cases[] = {
      {"manager", [](auto& f) { f.connectError = 5; }, "ERROR: caServiceStop: OpenSCManager failed\r : 5 : Access is denied.\r"},
      {"service", [](auto& f) { f.openError = 5; }, "ERROR: caServiceStop: OpenService failed\r : 5 : Access is denied.\r"},
      {"first query", [](auto& f) { f.failingQueries = {0}; }, "ERROR: caServiceStop: QueryServiceStatusEx failed\r : 6"},
      {"control", [](auto& f) { f.stopError = 1061; }, "ERROR: caServiceStop: ControlService failed\r : 1061"},
      {"query after stop", [](auto& f) { f.failingQueries = {1}; }, "ERROR: caServiceStop: QueryServiceStatusEx failed\r : 6"},
  };
  for (const auto& c : cases) {
    FakeServiceManager fresh;
    // Each case starts from running so that stop sends its request. Unlike start, a failed query
    // after the request is logged as an error.
    fresh.statuses = {S(state::kRunning)};
    c.setUp(fresh);
    ScopedOverride<cvca::platform::ServiceManager> use(fresh);
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
    EXPECT_EQ(cvca::system::ServiceStop(u"cvsvc"), -1) << c.what;
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), c.lastLine) << c.what;
    EXPECT_EQ(fresh.openHandles, 0) << c.what;
  }
}

TEST_F(ServiceControlTest, QueryFailureInsideTheStopWait) {
  scm_.statuses = {S(state::kRunning), S(state::kStopPending, 1, 0)};
  // The third query, the first after a sleep, fails during the wait, and two further lines follow
  // its error line.
  scm_.failingQueries = {2};
  EXPECT_EQ(cvca::system::ServiceStop(u"cvsvc"), -1);
  const Strings lines = Messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "ERROR: caServiceStop: QueryServiceStatusEx failed\r : 6");
}

// ---- caServiceUninstall

TEST_F(ServiceControlTest, UninstallResults) {
  struct Case {
    std::optional<std::uint32_t> connectError, openError, deleteError;
    std::int32_t result;
    std::string lastLine;
  };
  // The result is 0 whenever the service opens, even if deletion fails with 1072, and 1 when the
  // manager or the service cannot be opened. Each path logs exactly two lines.
  const Case cases[] = {
      {{}, {}, {}, 0, "caServiceUninstall: Service removed\r"},
      {{}, {}, 1072, 0, "ERROR: caServiceUninstall: Failed to delete service cvsvc\r : 1072"},
      {{}, 1060, {}, 1, "ERROR: caServiceUninstall: OpenService failed\r : 1060"},
      {5, {}, {}, 1, "ERROR: caServiceUninstall: OpenSCManager failed\r : 5 : Access is denied.\r"},
  };
  for (const auto& c : cases) {
    FakeServiceManager fresh;
    fresh.connectError = c.connectError;
    fresh.openError = c.openError;
    fresh.deleteError = c.deleteError;
    ScopedOverride<cvca::platform::ServiceManager> use(fresh);
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
    EXPECT_EQ(cvca::system::ServiceUninstall(u"cvsvc"), c.result);
    const Strings lines = Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "caServiceUninstall: in caServiceUninstall\r");
    EXPECT_EQ(lines[1], c.lastLine);
    EXPECT_EQ(fresh.openHandles, 0);
    // Uninstall deletes the service without sending a stop first.
    EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(), "stop"), 0) << "the service is not stopped first";
  }
}

}  // namespace
