// Entering the install directory, where the configuration files are found
// relative to the current directory.
#pragma once

namespace cvca::actions {

// Makes `directory` the current directory; it stays so after the action.
// False without a directory (the last error is then cleared) or when it
// cannot be entered (the last error is the system's).
bool EnterInstallDirectory(const char16_t* directory);

}  // namespace cvca::actions
