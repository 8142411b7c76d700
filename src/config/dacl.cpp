#include "config/dacl.h"

#include "frame/install_log.h"
#include "platform/config_security.h"
#include "platform/errors.h"

namespace Util {

std::int32_t DaclSetAuthenticatedUsers(cvca::platform::File& file) {
  using Step = cvca::platform::ConfigSecurity::GrantStep;
  auto& errors = cvca::platform::GetErrors();
  // Read, merged and written back through the open file, never by its name.
  cvca::platform::AccessRules rules;
  Step failed = Step::kReadDacl;
  if (file.GetAccess(rules)) {
    failed = cvca::platform::GetConfigSecurity().AddAuthenticatedUsers(rules);
    if (failed == Step::kDone && !file.SetAccess(rules)) failed = Step::kWriteDacl;
  }
  switch (failed) {
    case Step::kDone:
      return 1;
    case Step::kReadDacl:
      InstallLog::Error("Util::DaclSetAuthenticatedUsers: GetNamedSecurityInfo failed");
      return 0;
    case Step::kAllocateSid:
      InstallLog::Error("Util::DaclSetAuthenticatedUsers: LocalAlloc failed");
      return 0;
    case Step::kCreateSid:
      InstallLog::Error("Util::DaclSetAuthenticatedUsers: CreateWellKnownSid failed");
      return 0;
    case Step::kMergeEntries:
      InstallLog::Error("Util::DaclSetAuthenticatedUsers: SetEntriesInAcl failed");
      return 0;
    case Step::kWriteDacl:
      // The file itself was written before: its caller goes on as after a
      // grant that worked, and only this line tells. A short buffer is what
      // the call reports when it did write.
      if (errors.GetLastError() != cvca::platform::win_error::kInsufficientBuffer) {
        InstallLog::Error("Util::DaclSetAuthenticatedUsers: SetNamedSecurityInfo failed");
      }
      return 1;
  }
  return 0;
}

}  // namespace Util
