/*
 * Keeps one process-wide handle to a named machine-wide lock, plus a flag saying whether this
 * process may create global objects, both held in statics shared by every caller.
 * IsPrivilegeEnabled clears the flag, gets the thread's token (impersonating itself when the
 * thread has none) and hands it to CheckPrivilege, which sets the flag when
 * SeCreateGlobalPrivilege is listed. CreateGlobalLock then reads that flag while it creates or
 * opens the lock under its name and access string, so the privilege test has to come first.
 * TryAcquireGlobalLock polls the handle, TryReleaseGlobalLock signals it, and CloseGlobalLock
 * closes it and sets it to zero.
 */
#include "config/global_lock.h"

#include <cstdint>
#include <string>

#include "base/text.h"
#include "frame/install_log.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace cvca::config {
namespace {

// A function-local static, so the name exists on first use; SetNameForTesting must run before
// CreateGlobalLock, because a handle that is already open keeps the name it was made with.
std::u16string& LockName() {
  static std::u16string name = kGlobalLockName;
  return name;
}

}  // namespace

const std::u16string& ConfigGlobalLock::Name() { return LockName(); }
void ConfigGlobalLock::SetNameForTesting(const std::u16string& name) { LockName() = name; }

void ConfigGlobalLock::ResetState() {
  mayCreateGlobalObjects_ = false;
  handle_ = 0;
}

std::int32_t ConfigGlobalLock::CreateGlobalLock() {
  // The flag is read at this moment, so it must already hold the result of IsPrivilegeEnabled.
  handle_ = platform::GetGlobalLock().CreateOrOpen(Name(), kGlobalLockSddl, mayCreateGlobalObjects_);
  if (handle_ == 0) {
    InstallLog::Error("Config::CreateGlobalLock unable to init global lock: %d",
                      static_cast<std::int32_t>(mayCreateGlobalObjects_ ? 1 : 0));
    return 0;
  }
  return 1;
}

void ConfigGlobalLock::CloseGlobalLock() {
  if (handle_ != 0) platform::GetGlobalLock().Close(handle_);
  handle_ = 0;
}

std::int32_t ConfigGlobalLock::TryAcquireGlobalLock() {
  auto& lock = platform::GetGlobalLock();
  auto& clock = platform::GetClock();
  // Each poll waits with a zero timeout and sleeps 100 ms after a timeout, so 100 timeouts give up
  // after about 10 s, returning 0 with no log line; any other wait result logs and returns 0 at
  // once.
  for (std::int32_t attempt = 0; attempt < kGlobalLockTries; ++attempt) {
    const std::uint32_t result = lock.Wait(handle_, 0);
    if (result == platform::GlobalLock::kWaitTaken) return 1;
    if (result != platform::GlobalLock::kWaitTimeout) {
      InstallLog::Error("Config::TryAcquireGlobalLock : unable to get global lock: 0x%Ix, %d", handle_,
                        static_cast<std::int32_t>(result));
      return 0;
    }
    clock.Sleep(kGlobalLockPauseMs);
  }
  return 0;
}

std::int32_t ConfigGlobalLock::TryReleaseGlobalLock() {
  if (handle_ == 0) {
    InstallLog::Error("Config::TryReleaseGlobalLock : called without creating global mutex: 0x%Ix", handle_);
    return 0;
  }
  (void)platform::GetGlobalLock().Signal(handle_);
  return 1;
}

std::int32_t IsPrivilegeEnabled() {
  // The flag is cleared first, so every early return leaves it false.
  ConfigGlobalLock::SetMayCreateGlobalObjects(false);
  auto& security = platform::GetConfigSecurity();
  const platform::ConfigSecurity::Handle thread = security.CurrentThread();
  if (thread == platform::ConfigSecurity::kInvalidHandle) {
    InstallLog::Error("IsPrivilegeEnabled invalid thread handle: 0x%Ix\n", thread);
    return 0;
  }
  platform::ConfigSecurity::Handle token = security.OpenThreadToken(thread);
  if (token == 0) {
    // Any error other than "no token" returns 0 without a log line.
    if (platform::GetErrors().GetLastError() != platform::ConfigSecurity::kErrorNoToken) return 0;
    // No thread token: the thread takes on its process's token, and keeps
    // it afterwards.
    if (!security.ImpersonateSelf()) {
      InstallLog::Error("IsPrivilegeEnabled unable to impersonate");
      return 0;
    }
    token = security.OpenThreadToken(thread);
    if (token == 0) return 0;
  }
  struct TokenCloser {
    platform::ConfigSecurity& security;
    platform::ConfigSecurity::Handle token;
    ~TokenCloser() { security.CloseToken(token); }
  } closer{security, token};
  if (CheckPrivilege(token) == 0) {
    InstallLog::Error("IsPrivilegeEnabled unable to set privilege");
    return 0;
  }
  return 1;
}

std::int32_t CheckPrivilege(platform::ConfigSecurity::Handle token) {
  if (token == 0 || token == platform::ConfigSecurity::kInvalidHandle) return 0;
  auto& security = platform::GetConfigSecurity();
  auto& errors = platform::GetErrors();
  std::uint32_t size = 0;
  // The size query is expected to fail with a short-buffer error; an outright success is also
  // accepted.
  if (!security.TokenPrivilegesSize(token, size)) {
    const std::uint32_t error = errors.GetLastError();
    if (error != platform::win_error::kInsufficientBuffer) {
      InstallLog::Error("CheckPrivilege unable to get token information size: %d", static_cast<std::int32_t>(error));
      return 0;
    }
  }
  const auto privileges = security.TokenPrivileges(token, size);
  if (!privileges) {
    InstallLog::Error("CheckPrivilege unable to get token information");
    return 0;
  }
  for (std::size_t i = 0; i < privileges->size(); ++i) {
    // Set back to 256 for each privilege, because the call receives it by reference and it is
    // logged after a failure.
    std::uint32_t capacity = 256;
    const auto name = security.PrivilegeName((*privileges)[i], capacity);
    if (!name) {
      const std::uint32_t error = errors.GetLastError();
      InstallLog::Error("CheckPrivilege unable to get privilege name for %d : %d, %d", static_cast<std::int32_t>(i),
                        static_cast<std::int32_t>(capacity), static_cast<std::int32_t>(error));
      // A name that cannot be read skips only that privilege; the check as a whole still succeeds.
      continue;
    }
    // Present is enough: whether it is enabled does not matter. Windows
    // compares the names of privileges without regard to ASCII case.
    if (cvca::EqualsIgnoringAsciiCase(*name, u"SeCreateGlobalPrivilege")) {
      ConfigGlobalLock::SetMayCreateGlobalObjects(true);
      break;
    }
  }
  // Also 1 when the privilege is absent; only the flag tells the two cases apart.
  return 1;
}

}  // namespace cvca::config
