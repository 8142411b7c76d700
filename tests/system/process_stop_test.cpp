/*
 * Drives ProcessStop, its caProcessStop export, caElevate and SetDebugPrivilege against a fake
 * process table and a fake security layer, each installed through ScopedOverride for the fixture's
 * lifetime, and reads the install log back through Messages(). ProcessStop walks a snapshot of the
 * table and matches each whole executable name ignoring ASCII case. It reopens a match to check
 * the program that id now runs, skips the calling process, and raises the debug privilege before
 * each termination and drops it after. Every failure shown is logged and the walk goes on, with 0
 * returned in each case. The fixture's destructor checks that all process handles and tokens were
 * closed.
 */
#include "system/process_stop.h"

#include <gtest/gtest.h>

#include "fakes/fake_processes.h"
#include "fakes/log_fixture.h"
#include "frame/exports.h"

namespace {

using cvca::fakes::FakeProcessTable;
using cvca::fakes::FakeSecurity;
using cvca::platform::ScopedOverride;
using Strings = std::vector<std::string>;

class ProcessStopTest : public cvca::fakes::LoggingTest {
 protected:
  ProcessStopTest() {
    // Text for code 1300 is used when the privilege cannot be changed. The expected log line keeps
    // its carriage return and drops the newline.
    errors_.texts[1300] = u"Not all privileges or groups referenced are assigned to the caller.\r\n";
    // Near-miss names: only ids 100 and 200 equal cvtray.exe apart from ASCII case. 300 lacks the
    // extension, 400 adds a suffix, 500 a prefix, and 700 differs by a non-ASCII letter.
    table_.processes = {{4, "System"},       {100, "cvtray.exe"},        {200, "CVTRAY.EXE"},
                        {300, "cvtray"},     {400, "cvtray.exe.bak"},    {500, "xcvtray.exe"},
                        {600, "explorer.exe"}, {700, "cvtr\xc3\x84y.exe"}};
  }
  // Runs after every test, failing paths included, so each handle and token opened must have been
  // closed.
  ~ProcessStopTest() override {
    EXPECT_EQ(table_.openHandles, 0);
    EXPECT_EQ(security_.openTokens, 0);
  }

  FakeProcessTable table_;
  FakeSecurity security_;
  ScopedOverride<cvca::platform::ProcessTable> useTable_{table_};
  ScopedOverride<cvca::platform::Security> useSecurity_{security_};
};

TEST_F(ProcessStopTest, EveryMatchIsTerminatedWithItsOwnPrivilegeStep) {
  EXPECT_EQ(cvca::system::ProcessStop(u"CvTray.exe"), 0);
  EXPECT_EQ(table_.terminated, (std::set<std::uint32_t>{100, 200}));
  EXPECT_EQ(Messages(), (Strings{"caProcessStop: attempting to stop CvTray.exe\r", "caProcessStop: Going through processes:\r",
                                 "caProcessStop: Found cvtray.exe\r", "caProcessStop: process terminated\r",
                                 "caProcessStop: Found CVTRAY.EXE\r", "caProcessStop: process terminated\r"}));
  // Raised before and dropped after each termination; the thread impersonated
  // once and found its token directly afterwards.
  EXPECT_EQ(std::count(security_.calls.begin(), security_.calls.end(), "impersonate"), 1);
  // Each privilege step makes two adjust calls, the first with 0 and the second with the new
  // attributes. Two raises give two calls with 2. The raises' first calls plus two drops, each 0
  // twice, give 2 + 4 = 6 calls with 0.
  EXPECT_EQ(std::count(security_.calls.begin(), security_.calls.end(), "adjust 20 2"), 2);
  EXPECT_EQ(std::count(security_.calls.begin(), security_.calls.end(), "adjust 20 0"), 6);
  // The debug privilege's attributes end at 0, so the last step left it off.
  EXPECT_EQ(security_.attributes[FakeSecurity::kDebugLuid], 0u) << "dropped at the end";
}

TEST_F(ProcessStopTest, NamesThatDoNotMatch) {
  // No extension, a path, a prefix, and a non-ASCII letter in another case.
  for (const char16_t* name : {u"cvtray.ex", u"C:\\Program Files\\Corvane\\cvtray.exe", u"tray.exe", u"cvtr\u00e4y.exe",
                               u"", u"nothing.exe"}) {
    // Cleared per name so any termination is charged to that name. The empty name also matches
    // nothing.
    table_.terminated.clear();
    cvca::system::ProcessStop(name);
    EXPECT_TRUE(table_.terminated.empty()) << cvca::Utf16ToUtf8(name);
  }
  // A fresh log, so the expected lines come only from the last call. A walk with no match logs
  // just the opening two.
  std::filesystem::remove(dir_.path() / InstallLog::kFileName);
  InstallLog::ResetForTesting();
  InstallLog::Open();
  EXPECT_EQ(cvca::system::ProcessStop(u"nothing.exe"), 0);
  EXPECT_EQ(Messages(), (Strings{"caProcessStop: attempting to stop nothing.exe\r",
                                 "caProcessStop: Going through processes:\r"}));
}

TEST_F(ProcessStopTest, CallingProcessIsSkipped) {
  // 4242 is the id the skip line names, so it is the one treated as the caller. The same name at
  // 100 and another case at 5000 are still stopped, and the skip line follows right after the
  // process is found.
  table_.processes = {{100, "setup.exe"}, {4242, "setup.exe"}, {5000, "Setup.exe"}};
  EXPECT_EQ(cvca::system::ProcessStop(u"setup.exe"), 0);
  EXPECT_EQ(table_.terminated, (std::set<std::uint32_t>{100, 5000}));
  const Strings lines = Messages();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4], "caProcessStop: Found setup.exe\r");
  EXPECT_EQ(lines[5], "caProcessStop: skipped the calling process 4242\r");
}

TEST_F(ProcessStopTest, FailuresAreLoggedAndTheWalkGoesOn) {
  // A code with no known text is logged bare, and the walk goes on to 200, whose failure carries
  // the text for 5.
  table_.openErrors[100] = 87;  // exited between snapshot and open
  table_.terminateErrors[200] = 5;
  EXPECT_EQ(cvca::system::ProcessStop(u"cvtray.exe"), 0);
  EXPECT_EQ(Messages(), (Strings{"caProcessStop: attempting to stop cvtray.exe\r", "caProcessStop: Going through processes:\r",
                                 "caProcessStop: Found cvtray.exe\r", "ERROR: caProcessStop: OpenProcess failed\r : 87",
                                 "caProcessStop: Found CVTRAY.EXE\r",
                                 "ERROR: caProcessStop: TerminateProcess failed\r : 5 : Access is denied.\r"}));
}

// Between the snapshot and the open, a listed process may go and its id be
// given to another program: only a process that, opened, still runs the
// named executable is terminated.
TEST_F(ProcessStopTest, AnIdThatNamesAnotherProgramByTheTimeItIsOpenedIsLeftAlone) {
  table_.processes = {{100, "cvtray.exe"}, {200, "cvtray.exe"}, {300, "cvtray.exe"}, {400, "CVTRAY.EXE"}};
  // An id now running another program is logged as an open failure with code 87, like a process
  // that has gone, and is not terminated.
  table_.nowRunning[100] = "sshd";        // reused by another program
  // When the running program cannot be told, the open is logged as failed with that error and the
  // process is spared.
  table_.nameErrors[200] = 5;             // what it runs cannot be told
  // The name is compared again ignoring ASCII case, so the reused id still counts as a match.
  table_.nowRunning[300] = "CvTray.exe";  // reused by another of the name: still one to stop
  EXPECT_EQ(cvca::system::ProcessStop(u"cvtray.exe"), 0);
  EXPECT_EQ(table_.terminated, (std::set<std::uint32_t>{300, 400}));
  EXPECT_EQ(Messages(), (Strings{"caProcessStop: attempting to stop cvtray.exe\r", "caProcessStop: Going through processes:\r",
                                 "caProcessStop: Found cvtray.exe\r", "ERROR: caProcessStop: OpenProcess failed\r : 87",
                                 "caProcessStop: Found cvtray.exe\r",
                                 "ERROR: caProcessStop: OpenProcess failed\r : 5 : Access is denied.\r",
                                 "caProcessStop: Found cvtray.exe\r", "caProcessStop: process terminated\r",
                                 "caProcessStop: Found CVTRAY.EXE\r", "caProcessStop: process terminated\r"}));
}

TEST_F(ProcessStopTest, WithoutTheDebugPrivilegeTheTerminationIsStillTried) {
  // With no privilege held, both raising and dropping log the 1300 line followed by their own
  // error, yet the termination between them is still made.
  security_.held.clear();
  table_.processes = {{100, "cvtray.exe"}};
  EXPECT_EQ(cvca::system::ProcessStop(u"cvtray.exe"), 0);
  EXPECT_EQ(table_.terminated, (std::set<std::uint32_t>{100}));
  const std::string denied = "ERROR: caElevate: unable to elevate\r : 1300 : "
                             "Not all privileges or groups referenced are assigned to the caller.\r";
  EXPECT_EQ(Messages(), (Strings{"caProcessStop: attempting to stop cvtray.exe\r", "caProcessStop: Going through processes:\r",
                                 "caProcessStop: Found cvtray.exe\r", denied,
                                 "ERROR: caProcessStop: Unable to elevate privileges\r",
                                 "caProcessStop: process terminated\r", denied,
                                 "ERROR: caProcessStop: Unable to reduce privileges\r"}));
}

TEST_F(ProcessStopTest, SnapshotFailureExaminesNothing) {
  // A failed snapshot ends the walk after two lines, with nothing terminated.
  table_.snapshotError = 8;
  EXPECT_EQ(cvca::system::ProcessStop(u"cvtray.exe"), 0);
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_TRUE(table_.terminated.empty());
}

TEST_F(ProcessStopTest, ExportTakesWideNameAndReturnsZero) {
  // The log is reset without Open, and the export opens it itself. A null name matches nothing, so
  // the last line is the walk header and the terminated set holds only the first call's ids.
  InstallLog::ResetForTesting();
  const std::u16string name = u"cvtray.exe";
  EXPECT_EQ(caProcessStop(reinterpret_cast<const cvca::ExportChar*>(name.c_str())), 0);
  EXPECT_EQ(caProcessStop(nullptr), 0);
  EXPECT_EQ(table_.terminated, (std::set<std::uint32_t>{100, 200}));
  EXPECT_EQ(Messages().back(), "caProcessStop: Going through processes:\r");
}

// ---- caElevate and SetDebugPrivilege

TEST_F(ProcessStopTest, ElevateImpersonatesOnceWhenTheThreadHasNoToken) {
  // With no thread token, caElevate impersonates, reopens the token, looks up the privilege, makes
  // its two adjust calls and closes the token.
  EXPECT_EQ(cvca::system::caElevate(1), 0);
  EXPECT_EQ(security_.calls, (Strings{"open thread token", "impersonate", "open thread token", "lookup SeDebugPrivilege",
                                      "adjust 20 0", "adjust 20 2", "close token"}));
  security_.calls.clear();
  // The thread now has a token, so the second call neither impersonates again nor logs anything.
  EXPECT_EQ(cvca::system::caElevate(0), 0);
  EXPECT_EQ(security_.calls,
            (Strings{"open thread token", "lookup SeDebugPrivilege", "adjust 20 0", "adjust 20 0", "close token"}));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ProcessStopTest, ElevateFailures) {
  struct Case {
    const char* what;
    void (*setUp)(FakeSecurity&);
    std::string line;
  };
  // Each failure returns -1 and logs one line. Codes 1313 and 6 have no text and are logged bare.
  const Case cases[] = {
      {"impersonation refused", [](FakeSecurity& s) { s.impersonateFails = true; },
       "ERROR: caElevate: unable to elevate\r : 5 : Access is denied.\r"},
      {"other token error", [](FakeSecurity& s) { s.threadTokenError = 5; },
       "ERROR: caElevate: unable to elevate\r : 5 : Access is denied.\r"},
      {"lookup fails", [](FakeSecurity& s) { s.lookupFails = true; }, "ERROR: caElevate: unable to elevate\r : 1313"},
      {"adjust call fails", [](FakeSecurity& s) { s.adjustCallFails = true; },
       "ERROR: caElevate: unable to elevate\r : 6"},
  };
  for (const auto& c : cases) {
    // A fresh fake per case keeps one case's failure flag from carrying over, and its openTokens
    // shows the token is closed on that path.
    FakeSecurity fresh;
    c.setUp(fresh);
    ScopedOverride<cvca::platform::Security> use(fresh);
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
    EXPECT_EQ(cvca::system::caElevate(1), -1) << c.what;
    EXPECT_EQ(Messages(), Strings{c.line}) << c.what;
    EXPECT_EQ(fresh.openTokens, 0) << c.what;
    // Capture-free lambdas convert to function pointers, so comparing them picks out the
    // token-error case. There, an open error other than a missing token ends caElevate without
    // impersonating.
    if (c.setUp == cases[1].setUp) {
      EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(), "impersonate"), 0);
    }
  }
}

TEST_F(ProcessStopTest, SetDebugPrivilegeKeepsThePreviousAttributes) {
  // Marks the thread as impersonating so the fake can hand out a thread token for adjusting.
  security_.impersonating = true;
  struct Case {
    std::uint32_t before;
    bool enable;
    std::uint32_t after;
  };
  // Only the bit with value 2 is set or cleared; every other bit survives. 1 becomes 3 and back to
  // 1, and the high bit 0x80000000 stays beside it.
  const Case cases[] = {{0, true, 2}, {2, false, 0}, {1, true, 3}, {3, false, 1}, {0x80000000u, true, 0x80000002u}};
  for (const auto& c : cases) {
    security_.attributes[FakeSecurity::kDebugLuid] = c.before;
    auto token = security_.OpenThreadTokenForAdjust();
    ASSERT_TRUE(token);
    EXPECT_TRUE(cvca::system::SetDebugPrivilege(*token, c.enable));
    EXPECT_EQ(security_.attributes[FakeSecurity::kDebugLuid], c.after) << c.before;
  }
}

}  // namespace
