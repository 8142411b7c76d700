// The code-page conversions over one Windows code page, for callers that
// name the page themselves (the seam's default uses the system's page).
#pragma once
#include <memory>

#include "platform/codepage.h"

namespace cvca::platform::win32 {

// 0 is the system's own ANSI code page (CP_ACP).
std::unique_ptr<CodePage> MakeCodePage(unsigned codePage);

}  // namespace cvca::platform::win32
