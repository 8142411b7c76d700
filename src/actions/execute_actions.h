// caExecute, caExecuteW: start a program as the interactive desktop user.
#pragma once
#include <cstdint>

namespace cvca::actions {

// caExecute's work on UTF-8 arguments (each may be absent): 1 when the
// program was started, else 0.
std::int32_t Execute(const char* program, const char* commandLine, const char* workingDir);
// caExecuteW's work: the line naming the three arguments, then the launch.
std::int32_t ExecuteW(const char16_t* program, const char16_t* commandLine, const char16_t* workingDir);

}  // namespace cvca::actions
