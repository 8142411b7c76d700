// caProcessStop and the privilege step around each termination.
#pragma once
#include <cstdint>

#include "platform/security.h"

namespace cvca::system {

// Terminates every process whose executable file name equals `name` (ASCII
// letters without regard to case), except the calling process. Always 0.
std::int32_t ProcessStop(const char16_t* name);

// Raises (enable != 0) or drops the debug privilege on the calling thread's
// token, impersonating the process first when the thread has no token.
// 0 on success, -1 on failure.
std::int32_t caElevate(int enable);

// Switches SeDebugPrivilege on or off on one token; true on success.
bool SetDebugPrivilege(platform::AccessToken& token, bool enable);

// Whole-string comparison where A-Z and a-z count as equal.
bool SameExecutableName(std::u16string_view a, std::u16string_view b);

}  // namespace cvca::system
