// Tokens and privileges mapped onto process credentials. There are no
// thread tokens: a thread "impersonates" once it has asked to, and then its
// token is the process's. A privilege is held when the process has the
// matching power: the debug privilege means it may signal any process (root
// or CAP_KILL), the increase-quota privilege that it may raise limits (root
// or CAP_SYS_RESOURCE). Enabling is bookkeeping only; the power is always on.
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/errors.h"
#include "platform/security.h"

namespace cvca::platform {
namespace {

constexpr std::uint32_t kNoToken = win_error::kNoToken;
constexpr std::uint32_t kNotAllAssigned = win_error::kNotAllAssigned;
constexpr std::uint32_t kNoSuchPrivilege = win_error::kNoSuchPrivilege;
constexpr std::uint64_t kIncreaseQuotaLuid = 5;    // the LUIDs Windows gives them
constexpr std::uint64_t kDebugLuid = 20;
constexpr int kCapKill = 5;
constexpr int kCapSysResource = 24;

thread_local bool t_impersonating = false;

bool HasCapability(int capability) {
  if (geteuid() == 0) return true;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return ((mask >> capability) & 1u) != 0;
  }
  return false;
}

bool Holds(std::uint64_t luid) {
  if (luid == kDebugLuid) return HasCapability(kCapKill);
  if (luid == kIncreaseQuotaLuid) return HasCapability(kCapSysResource);
  return false;
}

class PosixToken final : public AccessToken {
 public:
  bool AdjustPrivilege(std::uint64_t luid, std::uint32_t attributes, PrivilegeState* previous) override {
    static std::mutex mutex;
    static std::map<std::uint64_t, std::uint32_t> enabled;  // the attributes of held privileges
    std::lock_guard lock(mutex);
    if (previous != nullptr) *previous = PrivilegeState{};
    if (!Holds(luid)) {
      GetErrors().SetLastError(kNotAllAssigned);
      return true;
    }
    if (previous != nullptr) *previous = PrivilegeState{1, luid, enabled[luid]};
    enabled[luid] = attributes;
    GetErrors().SetLastError(0);
    return true;
  }
};

class PosixSecurity final : public Security {
 public:
  std::unique_ptr<AccessToken> OpenThreadTokenForAdjust() override {
    if (!t_impersonating) {
      GetErrors().SetLastError(kNoToken);
      return nullptr;
    }
    return std::make_unique<PosixToken>();
  }
  bool ImpersonateSelf() override {
    t_impersonating = true;
    return true;
  }
  std::unique_ptr<AccessToken> OpenProcessTokenForAdjust() override { return std::make_unique<PosixToken>(); }
  bool LookupPrivilege(std::u16string_view name, std::uint64_t& luid) override {
    if (name == u"SeDebugPrivilege") {
      luid = kDebugLuid;
      return true;
    }
    if (name == u"SeIncreaseQuotaPrivilege") {
      luid = kIncreaseQuotaLuid;
      return true;
    }
    GetErrors().SetLastError(kNoSuchPrivilege);
    return false;
  }
};

}  // namespace

template <>
Security& Seam<Security>::Default() {
  static PosixSecurity security;
  return security;
}

}  // namespace cvca::platform
