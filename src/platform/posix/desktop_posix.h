// The desktop of a POSIX machine: the shell is the first process whose
// executable has the configured file name, and its owner is the desktop user.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace cvca::platform::posix {

// A desktop whose shell runs the executable `shellName`.
std::unique_ptr<Desktop> MakeDesktop(std::string shellName);

// Splits a command line into arguments by the rules Windows programs use:
// blanks separate, double quotes group, backslashes escape only quotes.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace cvca::platform::posix
