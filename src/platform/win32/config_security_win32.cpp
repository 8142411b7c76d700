// Thread tokens, privilege names and the access list of a file.
#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <string>

#include "platform/config_security.h"
#include "platform/win32/security_descriptor.h"

namespace cvca::platform {
namespace {

struct LocalFreeDeleter {
  void operator()(void* memory) const {
    if (memory != nullptr) ::LocalFree(memory);
  }
};

class Win32ConfigSecurity final : public ConfigSecurity {
 public:
  Handle CurrentThread() override { return reinterpret_cast<Handle>(::GetCurrentThread()); }
  Handle OpenThreadToken(Handle thread) override {
    HANDLE token = nullptr;
    if (!::OpenThreadToken(reinterpret_cast<HANDLE>(thread), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE, &token)) {
      return 0;
    }
    return reinterpret_cast<Handle>(token);
  }
  bool ImpersonateSelf() override { return ::ImpersonateSelf(SecurityImpersonation) != FALSE; }
  void CloseToken(Handle token) override {
    if (token != 0 && token != kInvalidHandle) ::CloseHandle(reinterpret_cast<HANDLE>(token));
  }
  bool TokenPrivilegesSize(Handle token, std::uint32_t& size) override {
    DWORD needed = 0;
    const BOOL ok = ::GetTokenInformation(reinterpret_cast<HANDLE>(token), ::TokenPrivileges, nullptr, 0, &needed);
    size = needed;
    return ok != FALSE;
  }
  std::optional<std::vector<Luid>> TokenPrivileges(Handle token, std::uint32_t size) override {
    if (size < sizeof(TOKEN_PRIVILEGES)) size = sizeof(TOKEN_PRIVILEGES);
    std::unique_ptr<void, LocalFreeDeleter> buffer(::LocalAlloc(LPTR, size));
    if (!buffer) return std::nullopt;
    DWORD got = 0;
    if (!::GetTokenInformation(reinterpret_cast<HANDLE>(token), ::TokenPrivileges, buffer.get(), size, &got)) {
      return std::nullopt;
    }
    const auto* privileges = static_cast<const TOKEN_PRIVILEGES*>(buffer.get());
    std::vector<Luid> list;
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      list.push_back(Luid{privileges->Privileges[i].Luid.LowPart, privileges->Privileges[i].Luid.HighPart});
    }
    return list;
  }
  std::optional<std::u16string> PrivilegeName(const Luid& luid, std::uint32_t& capacity) override {
    std::wstring name(capacity, L'\0');
    LUID id{luid.low, luid.high};
    DWORD size = capacity;
    if (!::LookupPrivilegeNameW(nullptr, &id, name.data(), &size)) {
      capacity = size;
      return std::nullopt;
    }
    return std::u16string(name.begin(), name.begin() + size);
  }
  GrantStep AddAuthenticatedUsers(AccessRules& rules) override {
    win32::DescriptorBytes old;
    if (!old.Read(rules.descriptor)) return GrantStep::kMergeEntries;
    std::unique_ptr<void, LocalFreeDeleter> sid(::LocalAlloc(LPTR, SECURITY_MAX_SID_SIZE));
    if (!sid) return GrantStep::kAllocateSid;
    DWORD sidSize = SECURITY_MAX_SID_SIZE;
    if (!::CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, sid.get(), &sidSize)) return GrantStep::kCreateSid;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_READ | GENERIC_WRITE;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    ::BuildTrusteeWithSidW(&access.Trustee, sid.get());
    access.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
    PACL newDacl = nullptr;
    const DWORD merged = ::SetEntriesInAclW(1, &access, old.dacl(), &newDacl);
    if (merged != ERROR_SUCCESS) {
      ::SetLastError(merged);
      return GrantStep::kMergeEntries;
    }
    std::unique_ptr<void, LocalFreeDeleter> ownNewDacl(newDacl);
    // The merged list in a new self-relative descriptor, protected as the
    // old one was.
    SECURITY_DESCRIPTOR absolute{};
    if (!::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&absolute, TRUE, newDacl, FALSE) ||
        !::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, old.isProtected() ? SE_DACL_PROTECTED : 0)) {
      return GrantStep::kMergeEntries;
    }
    DWORD size = 0;
    (void)::MakeSelfRelativeSD(&absolute, nullptr, &size);
    std::string made(size, '\0');
    if (size == 0 || !::MakeSelfRelativeSD(&absolute, made.data(), &size)) return GrantStep::kMergeEntries;
    made.resize(size);
    rules.descriptor = std::move(made);
    return GrantStep::kDone;
  }
};

}  // namespace

template <>
ConfigSecurity& Seam<ConfigSecurity>::Default() {
  static Win32ConfigSecurity security;
  return security;
}

}  // namespace cvca::platform
