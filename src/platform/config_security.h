#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/seam.h"

namespace cvca::platform {

// What the configuration store asks of tokens and access lists: whether the
// thread may create machine-wide objects, and the entry that opens local.xml
// to Authenticated Users. Failing calls leave a Windows
// error number as the thread's last error.
class ConfigSecurity {
 public:
  using Handle = std::uintptr_t;
  static constexpr Handle kInvalidHandle = ~static_cast<Handle>(0);
  static constexpr std::uint32_t kErrorNoToken = win_error::kNoToken;

  struct Luid {
    std::uint32_t low = 0;
    std::int32_t high = 0;
  };

  // The step of opening a file to Authenticated Users that failed (kDone:
  // none): reading its rules (File::GetAccess), the three steps of
  // AddAuthenticatedUsers, writing them (File::SetAccess).
  enum class GrantStep { kDone, kReadDacl, kAllocateSid, kCreateSid, kMergeEntries, kWriteDacl };

  virtual ~ConfigSecurity() = default;
  // The calling thread's pseudo-handle.
  virtual Handle CurrentThread() = 0;
  // The thread's token, opened to adjust privileges and query; 0 when it has
  // none (last error kErrorNoToken) or the call fails.
  virtual Handle OpenThreadToken(Handle thread) = 0;
  // Makes the thread impersonate its own process (impersonation level).
  virtual bool ImpersonateSelf() = 0;
  virtual void CloseToken(Handle token) = 0;
  // The size in bytes of the token's privilege list; false with last error
  // 122 (insufficient buffer) is the expected answer of the size query.
  virtual bool TokenPrivilegesSize(Handle token, std::uint32_t& size) = 0;
  // The token's privileges in list order, read with a buffer of size bytes.
  virtual std::optional<std::vector<Luid>> TokenPrivileges(Handle token, std::uint32_t size) = 0;
  // The local system's name of a privilege. capacity: characters of the
  // name buffer; on failure the size the system asked for, if it said.
  virtual std::optional<std::u16string> PrivilegeName(const Luid& luid, std::uint32_t& capacity) = 0;
  // Merges into a file's access rules, as File::GetAccess read them, an entry
  // that sets read and write for Authenticated Users (replacing that group's
  // entries); the caller gives the result to the file through its handle.
  // Fails at kAllocateSid, kCreateSid or kMergeEntries.
  virtual GrantStep AddAuthenticatedUsers(AccessRules& rules) = 0;
};

inline ConfigSecurity& GetConfigSecurity() { return Get<ConfigSecurity>(); }

}  // namespace cvca::platform
