// The code-page conversions over one of the pages this backend knows, for
// callers that name the page themselves (the seam's default uses the build's
// stand-in for the system's page).
#pragma once
#include <memory>

#include "platform/codepage.h"

namespace cvca::platform::posix {

// 1252 (Windows-1252) or 28591 (ISO-8859-1); null for any other page.
std::unique_ptr<CodePage> MakeCodePage(unsigned codePage);

}  // namespace cvca::platform::posix
