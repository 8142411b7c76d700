// Doubles of the machine-wide lock and of tokens and access lists.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/machine_lock.h"
#include "platform/config_security.h"

namespace cvca::fakes {

// A lock inside the test: free, taken by this process, or held by someone
// else forever.
class FakeGlobalLock final : public platform::GlobalLock {
 public:
  static constexpr Handle kHandle = 0x5A;
  Handle handed = kHandle;  // what a successful create or open hands out
  bool heldElsewhere = false;
  bool waitFails = false;
  bool createFails = false;
  bool taken = false;
  int creates = 0, waits = 0, signals = 0, closes = 0;
  bool lastMayCreate = false;
  std::u16string lastName, lastSddl;

  Handle CreateOrOpen(const std::u16string& name, const std::u16string& sddl, bool mayCreate) override {
    ++creates;
    lastName = name;
    lastSddl = sddl;
    lastMayCreate = mayCreate;
    if (createFails) {
      platform::GetErrors().SetLastError(platform::win_error::kFileNotFound);
      return 0;
    }
    return handed;
  }
  std::uint32_t Wait(Handle handle, std::uint32_t) override {
    ++waits;
    if (handle != handed || waitFails) {
      platform::GetErrors().SetLastError(platform::win_error::kInvalidHandle);
      return kWaitFailed;
    }
    if (heldElsewhere || taken) return kWaitTimeout;
    taken = true;
    return kWaitTaken;
  }
  bool Signal(Handle) override {
    ++signals;
    taken = false;
    return true;
  }
  void Close(Handle) override { ++closes; }
};

// A token with a chosen privilege list, and access-list calls that succeed
// or fail at a chosen step.
class FakeConfigSecurity final : public platform::ConfigSecurity {
 public:
  struct Privilege {
    Luid luid;
    std::optional<std::u16string> name;  // none: the name lookup fails
  };
  std::vector<Privilege> privileges{{{23, 0}, u"SeChangeNotifyPrivilege"}, {{30, 0}, u"SeCreateGlobalPrivilege"}};
  Handle thread = 0xFFFFFFFE;
  bool noThreadToken = false;  // until the thread impersonates
  bool openFails = false;
  bool impersonateFails = false;
  std::optional<std::uint32_t> sizeError = platform::win_error::kInsufficientBuffer;
  bool listFails = false;
  // Where adding the entry fails: kAllocateSid, kCreateSid or kMergeEntries
  // (reading and writing the rules are the file's, see ProgramFileSystem).
  GrantStep grantFailsAt = GrantStep::kDone;
  int impersonations = 0, opened = 0, closed = 0;
  int grants = 0;  // entries added to a file's rules

  Handle CurrentThread() override { return thread; }
  Handle OpenThreadToken(Handle) override {
    if (openFails) return Fail(platform::win_error::kAccessDenied);
    if (noThreadToken) return Fail(kErrorNoToken);
    ++opened;
    return 0x77;
  }
  bool ImpersonateSelf() override {
    if (impersonateFails) return Fail(platform::win_error::kAccessDenied) != 0;
    ++impersonations;
    noThreadToken = false;
    return true;
  }
  void CloseToken(Handle) override { ++closed; }
  bool TokenPrivilegesSize(Handle, std::uint32_t& size) override {
    size = 4 + 12 * static_cast<std::uint32_t>(privileges.size());
    if (sizeError) {
      platform::GetErrors().SetLastError(*sizeError);
      return false;
    }
    return true;
  }
  std::optional<std::vector<Luid>> TokenPrivileges(Handle, std::uint32_t) override {
    if (listFails) {
      Fail(platform::win_error::kAccessDenied);
      return std::nullopt;
    }
    std::vector<Luid> list;
    for (const auto& p : privileges) list.push_back(p.luid);
    return list;
  }
  std::optional<std::u16string> PrivilegeName(const Luid& luid, std::uint32_t& capacity) override {
    for (const auto& p : privileges) {
      if (p.luid.low == luid.low && p.luid.high == luid.high && p.name) return p.name;
    }
    capacity = 0;
    Fail(1313);  // ERROR_NO_SUCH_PRIVILEGE
    return std::nullopt;
  }
  // The mode as the POSIX system would have it; a security descriptor is
  // handed back as it came, so that the real Windows call takes it.
  GrantStep AddAuthenticatedUsers(platform::AccessRules& rules) override {
    if (grantFailsAt != GrantStep::kDone) {
      platform::GetErrors().SetLastError(platform::win_error::kAccessDenied);
      return grantFailsAt;
    }
    ++grants;
    rules.mode = (rules.mode & 0700) | 0066;
    return GrantStep::kDone;
  }

 private:
  static Handle Fail(std::uint32_t error) {
    platform::GetErrors().SetLastError(error);
    return 0;
  }
};

}  // namespace cvca::fakes
