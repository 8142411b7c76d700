/*
 * Starts a program as the user who owns the desktop shell. It first enables the increase-quota
 * privilege on its own process token. It then finds the shell window, opens that process and its
 * token, and duplicates the token as a primary token for a process creator. Each failure is logged
 * and returns 0; only a created process returns 1.
 */
#include "system/desktop_launch.h"

#include "frame/install_log.h"
#include "platform/desktop.h"
#include "platform/security.h"

namespace cvca::system {
namespace {

// Enables the increase-quota privilege on the own process token; only the
// adjustment call's own result counts.
bool EnableIncreaseQuota(platform::AccessToken& token) {
  std::uint64_t luid = 0;
  if (!platform::GetSecurity().LookupPrivilege(u"SeIncreaseQuotaPrivilege", luid)) return false;
  // No previous state is requested.
  return token.AdjustPrivilege(luid, platform::kPrivilegeEnabled, nullptr);
}

}  // namespace

std::int32_t RunAsDesktopUser(const char16_t* commandLine, const char16_t* workingDir, const char16_t* program) {
  InstallLog::TraceW(TRACE_INSTALL, u"RunAsDesktopUserEntering");
  {
    const auto ownToken = platform::GetSecurity().OpenProcessTokenForAdjust();
    if (!ownToken) {
      InstallLog::Error("RunAsDesktopUser: OpenProcessToken failed");
      return 0;
    }
    if (!EnableIncreaseQuota(*ownToken)) {
      InstallLog::Error("RunAsDesktopUser: AdjustTokenPrivileges failed");
      return 0;
    }
  }

  auto& desktop = platform::GetDesktop();
  const auto window = desktop.ShellWindow();
  if (!window) {
    InstallLog::Error("RunAsDesktopUser: No desktop shell is present.");
    return 0;
  }
  const std::uint32_t shellId = desktop.WindowProcessId(*window);
  if (shellId == 0) {
    InstallLog::Error("RunAsDesktopUser: Unable to get PID of desktop shell.");
    return 0;
  }
  const auto shell = desktop.OpenShellProcess(shellId);
  if (!shell) {
    InstallLog::Error("RunAsDesktopUser: Can't open desktop shell process.");
    return 0;
  }
  const auto shellToken = shell->OpenToken();
  if (!shellToken) {
    InstallLog::Error("RunAsDesktopUser: Can't get process token of desktop shell");
    return 0;
  }
  const auto primary = shellToken->DuplicatePrimary();
  if (!primary) {
    InstallLog::Error("RunAsDesktopUser: Can't get primary token");
    return 0;
  }

  bool created = false;
  // With no process creator loaded, `created` stays false and only the second error line is
  // logged.
  if (const auto creator = desktop.LoadProcessCreator()) {
    // The caller's strings go on unchanged.
    created = creator->CreateWithToken(*primary, program, commandLine, workingDir);
    if (!created) InstallLog::Error("RunAsDesktopUser: failed to createprocesswithtoken");
  }
  if (!created) {
    InstallLog::Error("RunAsDesktopUser: CreateProcessWithTokenW failed");
    return 0;
  }
  return 1;
}

}  // namespace cvca::system
