#pragma once
#include <cstdint>

namespace cvca::platform::posix {

// Maps an errno value to the Windows error number with the same meaning.
std::uint32_t WinErrorFromErrno(int err);

// Stores the Windows error number for errno as the thread's last error.
void SetLastErrorFromErrno(int err);

}  // namespace cvca::platform::posix
