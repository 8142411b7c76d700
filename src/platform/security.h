// Access tokens and privileges of the calling process and thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/seam.h"

namespace cvca::platform {

inline constexpr std::uint32_t kPrivilegeEnabled = 2;  // SE_PRIVILEGE_ENABLED

// A privilege entry as a one-entry privilege record holds it.
struct PrivilegeState {
  std::uint32_t count = 0;  // 0: the token reported no previous entry
  std::uint64_t luid = 0;
  std::uint32_t attributes = 0;
};

// An open token; destruction closes it.
class AccessToken {
 public:
  virtual ~AccessToken() = default;
  // One adjustment of a one-entry privilege record (disable-all false). When
  // `previous` is given it receives the previous state. The result is the
  // call's own; afterwards the last error is 0 only when every requested
  // change was made (1300 when the token does not hold the privilege).
  virtual bool AdjustPrivilege(std::uint64_t luid, std::uint32_t attributes, PrivilegeState* previous) = 0;
};

class Security {
 public:
  virtual ~Security() = default;
  // The calling thread's token for adjusting privileges and query, opened
  // not as self; null with the last error (win_error::kNoToken when not impersonating).
  virtual std::unique_ptr<AccessToken> OpenThreadTokenForAdjust() = 0;
  // The thread impersonates its own process (impersonation level).
  virtual bool ImpersonateSelf() = 0;
  // The process's own token for adjusting privileges; null with the last error.
  virtual std::unique_ptr<AccessToken> OpenProcessTokenForAdjust() = 0;
  // The local identifier of a privilege name such as "SeDebugPrivilege".
  virtual bool LookupPrivilege(std::u16string_view name, std::uint64_t& luid) = 0;
};

inline Security& GetSecurity() { return Get<Security>(); }

}  // namespace cvca::platform
