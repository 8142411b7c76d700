// The Win32 backends of the machine-wide lock, the token test and the access
// entry, against the real system calls.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/dacl.h"
#include "config/global_lock.h"
#include "fakes/temp_dir.h"
#include "platform/machine_lock.h"
#include "platform/config_security.h"
#include "platform/files.h"

namespace {

using cvca::config::ConfigGlobalLock;
using cvca::platform::GlobalLock;

// Wine keeps no access lists on files.
bool UnderWine() {
  // Wine's ntdll exports wine_get_version and Windows' does not, so finding that export means the
  // tests run under Wine.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::u16string TestLockName() {
  const std::string name = "Global\\cvca-test-" + std::to_string(::GetCurrentProcessId());
  return std::u16string(name.begin(), name.end());
}

TEST(Win32GlobalLock, AutoResetEventActsAsABinaryLock) {
  GlobalLock& lock = cvca::platform::Seam<GlobalLock>::Default();
  const std::u16string name = TestLockName();
  // With creation disallowed, a name that does not exist yet must give handle 0 rather than make
  // the object.
  EXPECT_EQ(lock.CreateOrOpen(name, cvca::config::kGlobalLockSddl, false), 0u) << "nothing to open yet";
  const GlobalLock::Handle created = lock.CreateOrOpen(name, cvca::config::kGlobalLockSddl, true);
  ASSERT_NE(created, 0u) << ::GetLastError();
  const GlobalLock::Handle opened = lock.CreateOrOpen(name, cvca::config::kGlobalLockSddl, false);
  ASSERT_NE(opened, 0u);
  // The object starts free, so the first zero-timeout wait takes it; after that, waits through
  // either handle time out until some handle signals it.
  EXPECT_EQ(lock.Wait(created, 0), GlobalLock::kWaitTaken) << "created free";
  EXPECT_EQ(lock.Wait(opened, 0), GlobalLock::kWaitTimeout);
  EXPECT_EQ(lock.Wait(created, 0), GlobalLock::kWaitTimeout) << "not re-entrant";
  EXPECT_TRUE(lock.Signal(opened)) << "any holder of a handle gives it back";
  EXPECT_EQ(lock.Wait(opened, 0), GlobalLock::kWaitTaken);
  EXPECT_TRUE(lock.Signal(opened));
  // Handle 0 reports a failed wait, not a timeout, so callers can tell a bad handle from a held
  // lock.
  EXPECT_EQ(lock.Wait(0, 0), GlobalLock::kWaitFailed);
  lock.Close(opened);
  lock.Close(created);
}

TEST(Win32ConfigSecurity, TheThreadsTokenIsReadAndClosed) {
  ConfigGlobalLock::SetMayCreateGlobalObjects(false);
  EXPECT_EQ(cvca::config::IsPrivilegeEnabled(), 1);
  // ResetState undoes the setting above so later tests see the default.
  ConfigGlobalLock::ResetState();
}

TEST(Win32ConfigSecurity, AuthenticatedUsersGetReadAndWrite) {
  cvca::fakes::TempDir dir;
  const auto file = dir.path() / "local.xml";
  cvca::fakes::WriteFileBytes(file, "x");
  {
    // Through an open handle, as a save gives it to the new file.
    auto open = cvca::platform::GetFileSystem().Open(file.string(), cvca::platform::OpenMode::kRewrite);
    ASSERT_TRUE(open);
    EXPECT_EQ(Util::DaclSetAuthenticatedUsers(*open), 1);
  }
  // The skip comes after the set call, so its return value is still checked under Wine.
  if (UnderWine()) GTEST_SKIP() << "Wine keeps no access lists on files: the entry cannot be read back";

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The list points into the descriptor, which the call allocates; it is released once with
  // LocalFree below.
  ASSERT_EQ(::GetNamedSecurityInfoW(file.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  ASSERT_TRUE(::CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, sid, &sidSize));
  bool found = false;
  // A null list holds no entries, so the loop does not run and found stays false.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is where the SID begins inside an allowed entry; other entry types and other SIDs
    // are passed over.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || !::EqualSid(&allowed->SidStart, sid)) continue;
    found = true;
    // Generic read and write as the file system maps them.
    EXPECT_EQ(allowed->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE), FILE_GENERIC_READ | FILE_GENERIC_WRITE);
  }
  ::LocalFree(descriptor);
  // The mask check above only runs for a matching entry, so this fails if none exists.
  EXPECT_TRUE(found);
}

}  // namespace
