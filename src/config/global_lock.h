// The machine-wide lock on local.xml and the privilege test that decides
// whether this process may create it.
//
// One lock handle serves every Config object of the process: the first
// object creates or opens it, the last one closes it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/machine_lock.h"
#include "platform/config_security.h"

namespace cvca::config {

inline constexpr char16_t kGlobalLockName[] = u"Global\\CorvaneConfigMutex";
// Guests and Anonymous denied, Authenticated Users read/write/execute,
// Administrators everything.
inline constexpr char16_t kGlobalLockSddl[] = u"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)";
inline constexpr std::int32_t kGlobalLockTries = 100;
inline constexpr std::uint32_t kGlobalLockPauseMs = 100;

class ConfigGlobalLock {
 public:
  // Creates the lock (may-create-global-objects set) or opens it; 1 when a
  // handle was obtained.
  static std::int32_t CreateGlobalLock();
  // Tries 100 times, 100 ms apart; 1 when taken.
  static std::int32_t TryAcquireGlobalLock();
  // 1 when given back, 0 without a handle.
  static std::int32_t TryReleaseGlobalLock();
  // Closes the process's handle (the last Config is gone).
  static void CloseGlobalLock();
  // Forgets the handle and the flag (the first Config is being made).
  static void ResetState();

  static bool MayCreateGlobalObjects() { return mayCreateGlobalObjects_; }
  static void SetMayCreateGlobalObjects(bool may) { mayCreateGlobalObjects_ = may; }
  static platform::GlobalLock::Handle Handle() { return handle_; }

  // The lock's name; tests use one of their own so that they do not meet
  // the agent or each other.
  static const std::u16string& Name();
  static void SetNameForTesting(const std::u16string& name);

 private:
  static inline bool mayCreateGlobalObjects_ = false;
  static inline platform::GlobalLock::Handle handle_ = 0;
};

// Holds the machine-wide lock for a scope when it could be taken.
class GlobalLockHold {
 public:
  GlobalLockHold() : taken_(ConfigGlobalLock::TryAcquireGlobalLock() == 1) {}
  ~GlobalLockHold() {
    if (taken_) (void)ConfigGlobalLock::TryReleaseGlobalLock();
  }
  GlobalLockHold(const GlobalLockHold&) = delete;
  GlobalLockHold& operator=(const GlobalLockHold&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

// Sets may-create-global-objects when the thread's token holds
// SeCreateGlobalPrivilege; 1 when the token could be checked.
std::int32_t IsPrivilegeEnabled();
// 1 when the token's privileges could be read (and the flag set when the
// privilege is among them), 0 otherwise.
std::int32_t CheckPrivilege(platform::ConfigSecurity::Handle token);

}  // namespace cvca::config
