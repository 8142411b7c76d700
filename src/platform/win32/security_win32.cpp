// Tokens and privileges over the Windows security functions.
#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/security.h"

namespace cvca::platform {
namespace {

void KeepLastError() { GetErrors().SetLastError(::GetLastError()); }

LUID ToLuid(std::uint64_t value) {
  LUID luid{};
  // Example: 0x0000000100000014 gives HighPart 1 and LowPart 0x14; FromLuid reverses it.
  luid.LowPart = static_cast<DWORD>(value & 0xFFFFFFFFu);
  luid.HighPart = static_cast<LONG>(value >> 32);
  return luid;
}

std::uint64_t FromLuid(const LUID& luid) {
  // HighPart goes through uint32 first, so a negative value is not sign-extended into the upper
  // word.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}

class Win32Token final : public AccessToken {
 public:
  explicit Win32Token(HANDLE token) : token_(token) {}
  // Owns the token handle, closed once when the object goes.
  ~Win32Token() override { ::CloseHandle(token_); }
  Win32Token(const Win32Token&) = delete;
  Win32Token& operator=(const Win32Token&) = delete;

  bool AdjustPrivilege(std::uint64_t luid, std::uint32_t attributes, PrivilegeState* previous) override {
    TOKEN_PRIVILEGES record{};
    record.PrivilegeCount = 1;
    record.Privileges[0].Luid = ToLuid(luid);
    record.Privileges[0].Attributes = attributes;
    TOKEN_PRIVILEGES before{};
    DWORD beforeSize = sizeof before;
    // PreviousState has room for exactly one privilege, the one being changed. Without previous,
    // the call asks for no prior state.
    const BOOL ok = ::AdjustTokenPrivileges(token_, FALSE, &record, previous != nullptr ? sizeof before : 0,
                                            previous != nullptr ? &before : nullptr,
                                            previous != nullptr ? &beforeSize : nullptr);
    // Kept even on success, because AdjustTokenPrivileges can succeed and still report
    // ERROR_NOT_ALL_ASSIGNED in the last error.
    KeepLastError();
    if (previous != nullptr) {
      *previous = PrivilegeState{};
      // PreviousState lists only privileges the call actually changed, so a count of zero leaves
      // previous empty.
      if (ok && before.PrivilegeCount > 0) {
        *previous = PrivilegeState{1, FromLuid(before.Privileges[0].Luid), before.Privileges[0].Attributes};
      }
    }
    return ok != FALSE;
  }

 private:
  HANDLE token_;
};

class Win32Security final : public Security {
 public:
  std::unique_ptr<AccessToken> OpenThreadTokenForAdjust() override {
    HANDLE token = nullptr;
    // Fails when the thread has no impersonation token. ImpersonateSelf gives the thread a copy of
    // the process token that can then be opened here.
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE, &token)) {
      KeepLastError();
      return nullptr;
    }
    return std::make_unique<Win32Token>(token);
  }
  bool ImpersonateSelf() override {
    if (::ImpersonateSelf(SecurityImpersonation)) return true;
    KeepLastError();
    return false;
  }
  std::unique_ptr<AccessToken> OpenProcessTokenForAdjust() override {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
      KeepLastError();
      return nullptr;
    }
    return std::make_unique<Win32Token>(token);
  }
  bool LookupPrivilege(std::u16string_view name, std::uint64_t& luid) override {
    // Widens each UTF-16 unit as it is; wchar_t is 16 bits on Windows.
    const std::wstring wide(name.begin(), name.end());
    LUID value{};
    // A null system name looks the privilege up on the local machine.
    if (!::LookupPrivilegeValueW(nullptr, wide.c_str(), &value)) {
      KeepLastError();
      return false;
    }
    luid = FromLuid(value);
    return true;
  }
};

}  // namespace

template <>
Security& Seam<Security>::Default() {
  static Win32Security security;
  return security;
}

}  // namespace cvca::platform
