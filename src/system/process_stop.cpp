/*
 * Stops every process whose executable name matches a given name, ignoring ASCII case, except the
 * calling process. caElevate enables or disables the debug privilege on the thread's token. When
 * the thread has no token, caElevate impersonates itself first. ProcessStop raises the privilege
 * around each open and terminate, and checks that the opened id still runs the named executable
 * before ending it.
 */
#include "system/process_stop.h"

#include <string_view>

#include "base/text.h"
#include "base/utf.h"
#include "frame/install_log.h"
#include "platform/errors.h"
#include "platform/processes.h"

namespace cvca::system {
namespace {

constexpr std::uint32_t kNoToken = platform::win_error::kNoToken;

// Whether an opened process still runs the named executable. The snapshot
// is older than the handle, and the id it listed may name another program
// by now: that process reads as the listed one being gone. False with the
// last error set.
bool StillRuns(platform::ProcessObject& process, std::u16string_view name) {
  const auto running = process.ExecutableFileName();
  if (!running) return false;
  if (SameExecutableName(Utf8ToUtf16(*running), name)) return true;
  platform::GetErrors().SetLastError(platform::win_error::kInvalidParameter);
  return false;
}

}  // namespace

bool SameExecutableName(std::u16string_view a, std::u16string_view b) { return EqualsIgnoringAsciiCase(a, b); }

// Success is judged from the last error after each adjustment, not from AdjustPrivilege's return.
// The first call passes attributes 0 to learn the previous state. The second writes those
// attributes back with only the enabled bit changed.
bool SetDebugPrivilege(platform::AccessToken& token, bool enable) {
  auto& errors = platform::GetErrors();
  std::uint64_t luid = 0;
  if (!platform::GetSecurity().LookupPrivilege(u"SeDebugPrivilege", luid)) return false;

  platform::PrivilegeState previous;
  token.AdjustPrivilege(luid, 0, &previous);
  if (errors.GetLastError() != 0) return false;

  // With no previous entry reported, it starts from no attributes.
  std::uint32_t attributes = previous.count == 0 ? 0 : previous.attributes;
  if (enable) {
    attributes |= platform::kPrivilegeEnabled;
  } else {
    attributes &= ~platform::kPrivilegeEnabled;
  }
  token.AdjustPrivilege(luid, attributes, nullptr);
  return errors.GetLastError() == 0;
}

// Returns 0 once the privilege is set, or -1 after logging.
std::int32_t caElevate(int enable) {
  InstallLog::Open();
  auto& security = platform::GetSecurity();
  std::unique_ptr<platform::AccessToken> token = security.OpenThreadTokenForAdjust();
  if (!token) {
    // Only the missing-token case is retried, by impersonating the process's own identity so the
    // thread gets a token.
    if (platform::GetErrors().GetLastError() == kNoToken && security.ImpersonateSelf()) {
      token = security.OpenThreadTokenForAdjust();
    }
    if (!token) {
      InstallLog::ErrorW(u"caElevate: unable to elevate\r");
      return -1;
    }
  }
  if (!SetDebugPrivilege(*token, enable != 0)) {
    InstallLog::ErrorW(u"caElevate: unable to elevate\r");
    return -1;
  }
  return 0;
}

std::int32_t ProcessStop(const char16_t* name) {
  auto& table = platform::GetProcessTable();
  const auto snapshot = table.Snapshot();
  InstallLog::TraceW(TRACE_INSTALL, u"caProcessStop: attempting to stop %s\r", name);
  InstallLog::TraceW(TRACE_INSTALL, u"caProcessStop: Going through processes:\r");
  // Returns 0 both on a failed snapshot and after scanning, so the caller cannot tell them apart.
  if (!snapshot || name == nullptr) return 0;

  const std::uint32_t self = table.CurrentProcessId();
  for (const platform::ProcessEntry& entry : *snapshot) {
    const std::u16string exeFile = Utf8ToUtf16(entry.exeFile);
    if (!SameExecutableName(exeFile, name)) continue;
    InstallLog::TraceW(TRACE_INSTALL, u"caProcessStop: Found %s\r", exeFile);
    if (entry.id == self) {
      // Ending the installer's own process would end the installation.
      InstallLog::TraceW(TRACE_INSTALL, u"caProcessStop: skipped the calling process %u\r", entry.id);
      continue;
    }
    // A failed elevation is logged, and the open is still attempted.
    if (caElevate(1) != 0) InstallLog::ErrorW(u"caProcessStop: Unable to elevate privileges\r");
    const auto process = table.OpenForTermination(entry.id);
    // A process that cannot be opened and one that no longer runs the name both log the same open
    // failure.
    if (process && StillRuns(*process, name)) {
      if (process->Terminate(0)) {
        InstallLog::TraceW(TRACE_INSTALL, u"caProcessStop: process terminated\r");
      } else {
        InstallLog::ErrorW(u"caProcessStop: TerminateProcess failed\r");
      }
    } else {
      InstallLog::ErrorW(u"caProcessStop: OpenProcess failed\r");
    }
    if (caElevate(0) != 0) InstallLog::ErrorW(u"caProcessStop: Unable to reduce privileges\r");
  }
  return 0;
}

}  // namespace cvca::system
