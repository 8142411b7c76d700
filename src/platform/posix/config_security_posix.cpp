// Privileges and access lists as a POSIX system has them: the process's
// rights stand for its token, and the file mode for its access list.
#include <unistd.h>

#include "platform/errors.h"
#include "platform/config_security.h"

namespace cvca::platform {
namespace {

// The one privilege that matters here, present when the process may create
// machine-wide objects (it runs with the super-user's rights).
constexpr ConfigSecurity::Luid kCreateGlobal{30, 0};
constexpr ConfigSecurity::Luid kChangeNotify{23, 0};

class PosixConfigSecurity final : public ConfigSecurity {
 public:
  Handle CurrentThread() override { return static_cast<Handle>(-2); }  // a pseudo-handle, never invalid
  Handle OpenThreadToken(Handle) override { return 1; }
  bool ImpersonateSelf() override { return true; }
  void CloseToken(Handle) override {}
  bool TokenPrivilegesSize(Handle, std::uint32_t& size) override {
    size = 4 + 12 * static_cast<std::uint32_t>(List().size());
    GetErrors().SetLastError(win_error::kInsufficientBuffer);
    return false;
  }
  std::optional<std::vector<Luid>> TokenPrivileges(Handle, std::uint32_t) override { return List(); }
  std::optional<std::u16string> PrivilegeName(const Luid& luid, std::uint32_t& capacity) override {
    const std::u16string name = luid.low == kCreateGlobal.low ? u"SeCreateGlobalPrivilege" : u"SeChangeNotifyPrivilege";
    if (name.size() + 1 > capacity) {
      capacity = static_cast<std::uint32_t>(name.size() + 1);
      GetErrors().SetLastError(win_error::kInsufficientBuffer);
      return std::nullopt;
    }
    return name;
  }
  GrantStep AddAuthenticatedUsers(AccessRules& rules) override {
    // Group and others stand for Authenticated Users: read and write, no
    // more and no less, whatever they had.
    rules.mode = (rules.mode & 0700) | 0066;
    return GrantStep::kDone;
  }

 private:
  static std::vector<Luid> List() {
    if (::geteuid() == 0) return {kChangeNotify, kCreateGlobal};
    return {kChangeNotify};
  }
};

}  // namespace

template <>
ConfigSecurity& Seam<ConfigSecurity>::Default() {
  static PosixConfigSecurity security;
  return security;
}

}  // namespace cvca::platform
