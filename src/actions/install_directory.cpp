/*
 * Changes the process's current directory to the install directory, so later relative
 * configuration paths resolve there.
 */
#include "actions/install_directory.h"

#include "base/utf.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace cvca::actions {

bool EnterInstallDirectory(const char16_t* directory) {
  // Clearing the last error marks the missing argument as distinct from a system failure.
  if (directory == nullptr) {
    platform::GetErrors().SetLastError(platform::win_error::kSuccess);
    return false;
  }
  return platform::GetFileSystem().ChangeDirectory(Utf16ToUtf8(directory));
}

}  // namespace cvca::actions
