/*
 * Tests for the caExecute and caExecuteW exports and for RunAsDesktopUser, with a fake desktop and
 * a fake security layer installed in place of the platform. Each launch is recorded by the fake
 * desktop and each security step by the fake security. The tests check the arguments that reach
 * the launch, the exact log lines, the order of the privilege calls, and that every handle and
 * token opened is closed again, whether the launch succeeds or fails at any step.
 */
#include "system/desktop_launch.h"

#include <gtest/gtest.h>

#include "fakes/fake_desktop.h"
#include "fakes/fake_processes.h"
#include "fakes/log_fixture.h"
#include "frame/exports.h"

namespace {

using cvca::fakes::FakeDesktop;
using cvca::fakes::FakeSecurity;
using cvca::platform::ScopedOverride;
using Strings = std::vector<std::string>;

// The pointer is valid only while `text` lives, so each call passes named strings that outlive it.
const cvca::ExportChar* X(const std::u16string& text) { return reinterpret_cast<const cvca::ExportChar*>(text.c_str()); }

class DesktopLaunchTest : public cvca::fakes::LoggingTest {
 protected:
  // This runs after each test body, so a step that leaks a handle or token fails the test that
  // caused it.
  ~DesktopLaunchTest() override {
    EXPECT_EQ(desktop_.openObjects, 0) << "every handle is closed";
    EXPECT_EQ(security_.openTokens, 0);
  }

  FakeDesktop desktop_;
  FakeSecurity security_;
  ScopedOverride<cvca::platform::Desktop> useDesktop_{desktop_};
  ScopedOverride<cvca::platform::Security> useSecurity_{security_};
};

// The shell's token must be a primary token for the launch. Beforehand the process's own token is
// opened, the increase-quota privilege is looked up and enabled, and the token is closed, in that
// order.
TEST_F(DesktopLaunchTest, StartsWithThePrimaryTokenOfTheShell) {
  const std::u16string program = u"C:\\Program Files\\Corvane\\cvtray.exe", line = u"cvtray.exe /start",
                       dir = u"C:\\Program Files\\Corvane";
  EXPECT_EQ(caExecuteW(X(program), X(line), X(dir)), 1);
  ASSERT_EQ(desktop_.launches.size(), 1u);
  EXPECT_EQ(desktop_.launches[0].application, program);
  EXPECT_EQ(desktop_.launches[0].commandLine, line);
  EXPECT_EQ(desktop_.launches[0].directory, dir);
  EXPECT_TRUE(desktop_.launches[0].primaryToken);
  EXPECT_EQ(Messages(), (Strings{"caExecuteWExecuting C:\\Program Files\\Corvane\\cvtray.exe with commandline "
                                 "cvtray.exe /start in working dir C:\\Program Files\\Corvane",
                                 "RunAsDesktopUserEntering"}));
  // The increase-quota privilege was enabled on the own process token.
  EXPECT_EQ(security_.calls,
            (Strings{"open process token", "lookup SeIncreaseQuotaPrivilege", "adjust 5 2", "close token"}));
}

// The narrow export converts UTF-8 to UTF-16 before launching: "\xc3\xbc" arrives as U+00FC. A
// null argument is passed on as nullopt, not as an empty string.
TEST_F(DesktopLaunchTest, Utf8ArgumentsArriveAsTheSameCharacters) {
  EXPECT_EQ(caExecute("C:\\Pr\xc3\xbc" "fung\\\xe6\x97\xa5.exe", nullptr, "C:\\D\xc3\xa9j\xc3\xa0"), 1);
  ASSERT_EQ(desktop_.launches.size(), 1u);
  EXPECT_EQ(desktop_.launches[0].application, u"C:\\Pr\u00fc" "fung\\\u65e5.exe");
  EXPECT_EQ(desktop_.launches[0].commandLine, std::nullopt) << "an absent string stays absent";
  EXPECT_EQ(desktop_.launches[0].directory, u"C:\\D\u00e9j\u00e0");
  // caExecute writes no line of its own.
  EXPECT_EQ(Messages(), Strings{"RunAsDesktopUserEntering"});
}

// NTFS names are sequences of UTF-16 units, not necessarily well-formed
// text: a name with an unpaired surrogate must reach the platform as it is.
TEST_F(DesktopLaunchTest, WideArgumentsReachThePlatformUnitForUnit) {
  // Lone high and low surrogates are placed in the program, the command line and the directory,
  // next to a well-formed pair, and each must come through unchanged.
  const char16_t high = 0xD83D, low = 0xDE00;
  const std::u16string program = std::u16string(u"C:\\Tools\\a") + high + u"b.exe",
                       line = std::u16string(u"a") + high + u"b.exe /x " + low + u" \U0001F600",
                       dir = std::u16string(u"C:\\Tools\\") + low;
  EXPECT_EQ(caExecuteW(X(program), X(line), X(dir)), 1);
  ASSERT_EQ(desktop_.launches.size(), 1u);
  EXPECT_EQ(desktop_.launches[0].application, program);
  EXPECT_EQ(desktop_.launches[0].commandLine, line);
  EXPECT_EQ(desktop_.launches[0].directory, dir);
}

// Each case breaks one step and expects a result of 0, the entry line followed by that step's
// lines, no launch, and no handle or token left open.
TEST_F(DesktopLaunchTest, EachFailingStepGivesZeroAndItsLine) {
  struct Case {
    const char* what;
    void (*setUp)(FakeDesktop&, FakeSecurity&);
    Strings lines;
  };
  const Case cases[] = {
      {"own token", [](FakeDesktop&, FakeSecurity& s) { s.processTokenError = 5; },
       {"ERROR: RunAsDesktopUser: OpenProcessToken failed : 5 : Access is denied.\r"}},
      {"privilege lookup", [](FakeDesktop&, FakeSecurity& s) { s.lookupFails = true; },
       {"ERROR: RunAsDesktopUser: AdjustTokenPrivileges failed : 1313"}},
      {"adjustment call", [](FakeDesktop&, FakeSecurity& s) { s.adjustCallFails = true; },
       {"ERROR: RunAsDesktopUser: AdjustTokenPrivileges failed : 6"}},
      {"no shell", [](FakeDesktop& d, FakeSecurity&) { d.shellRuns = false; },
       // The last error is still the 1300 of the privilege step, as on Windows.
       {"ERROR: RunAsDesktopUser: No desktop shell is present. : 1300"}},
      {"no pid", [](FakeDesktop& d, FakeSecurity&) { d.shellId = 0; },
       {"ERROR: RunAsDesktopUser: Unable to get PID of desktop shell. : 1400"}},
      {"open shell", [](FakeDesktop& d, FakeSecurity&) { d.openError = 5; },
       {"ERROR: RunAsDesktopUser: Can't open desktop shell process. : 5 : Access is denied.\r"}},
      {"shell token", [](FakeDesktop& d, FakeSecurity&) { d.tokenError = 5; },
       {"ERROR: RunAsDesktopUser: Can't get process token of desktop shell : 5 : Access is denied.\r"}},
      {"duplicate", [](FakeDesktop& d, FakeSecurity&) { d.duplicateError = 1346; },
       {"ERROR: RunAsDesktopUser: Can't get primary token : 1346"}},
      {"create", [](FakeDesktop& d, FakeSecurity&) { d.createError = 2; },
       {"ERROR: RunAsDesktopUser: failed to createprocesswithtoken : 2 : The system cannot find the file specified.\r",
        "ERROR: RunAsDesktopUser: CreateProcessWithTokenW failed"}},
      {"no creation function", [](FakeDesktop& d, FakeSecurity&) { d.creatorAvailable = false; },
       {"ERROR: RunAsDesktopUser: CreateProcessWithTokenW failed : 127"}},
  };
  for (const auto& c : cases) {
    FakeDesktop desktop;
    FakeSecurity security;
    security.held.clear();  // a token without the privilege passes the step
    c.setUp(desktop, security);
    ScopedOverride<cvca::platform::Desktop> useDesktop(desktop);
    ScopedOverride<cvca::platform::Security> useSecurity(security);
    // The log and the last error are reset so that each case's lines and codes start fresh, as the
    // 1300 carried over in the "no shell" case shows.
    std::filesystem::remove(dir_.path() / InstallLog::kFileName);
    InstallLog::ResetForTesting();
    InstallLog::Open();
    errors_.lastError = 0;
    EXPECT_EQ(cvca::system::RunAsDesktopUser(u"cvtray.exe", u"C:\\", u"C:\\cvtray.exe"), 0) << c.what;
    Strings expected{"RunAsDesktopUserEntering"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Messages(), expected) << c.what;
    EXPECT_TRUE(desktop.launches.empty()) << c.what;
    EXPECT_EQ(desktop.openObjects, 0) << c.what;
    EXPECT_EQ(security.openTokens, 0) << c.what;
  }
}

// With no shell running, both exports fail with 0 when every argument is null. The wide export
// logs each absent string as "(null)".
TEST_F(DesktopLaunchTest, ExportsReturnZeroOnFailureAndTakeAbsentArguments) {
  desktop_.shellRuns = false;
  EXPECT_EQ(caExecute(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(caExecuteW(nullptr, nullptr, nullptr), 0);
  const Strings lines = Messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "caExecuteWExecuting (null) with commandline (null) in working dir (null)"),
            lines.end());
}

}  // namespace
