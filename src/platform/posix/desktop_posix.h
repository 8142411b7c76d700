// The desktop of a POSIX machine: the desktop user is the one whose session
// the login manager reports active on the screen's seat, or without a login
// manager the owner of a live process of the configured shell executable (a
// file of that name that only root may replace, in a folder that only root
// may change, and so may only root all folders above it); only a person's
// account, never root.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace cvca::platform::posix {

// A desktop whose shell runs the executable `shellName` (looked for only
// when no login manager keeps track of sessions).
std::unique_ptr<Desktop> MakeDesktop(std::string shellName);

// Splits a command line into arguments by the rules Windows programs use:
// blanks separate, double quotes group, backslashes escape only quotes.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace cvca::platform::posix
