// The re-encoding of local.xml from the ANSI code page to UTF-8.
#pragma once
#include <cstdint>

namespace cvca::legacy {

// caConvertConfig's work on "DIRECTORY\local.xml": the old bytes are kept as
// "local.old" beside it and local.xml is written again in UTF-8 with CR LF
// line ends. 0 without a directory; 1 when the file cannot be read or the
// new one cannot be written; -1 when the action ran to its end, whether or
// not the conversion and the move took place.
std::int32_t ConvertConfig(const char16_t* directory);

}  // namespace cvca::legacy
