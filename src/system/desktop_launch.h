// caExecute, caExecuteW: starting a program as the interactive desktop user
// with the token of the desktop shell's process.
#pragma once
#include <cstdint>

namespace cvca::system {

// Starts `program` (may be null: the command line's first word names it)
// with `commandLine` in `workingDir` as the owner of the desktop shell.
// 1 when the program was started, else 0. Writes its own log lines.
std::int32_t RunAsDesktopUser(const char16_t* commandLine, const char16_t* workingDir, const char16_t* program);

}  // namespace cvca::system
