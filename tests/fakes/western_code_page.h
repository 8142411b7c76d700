// Windows-1252 as the platform converts it, for tests whose bytes are in
// that page whatever page the machine (or the Wine locale) uses.
#pragma once
#include "platform/codepage.h"

namespace cvca::fakes {

platform::CodePage& Windows1252CodePage();

}  // namespace cvca::fakes
