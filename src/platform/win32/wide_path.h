// UTF-8 paths of the core as wide Win32 paths.
#pragma once
#include <string>

namespace cvca::platform::win32 {

// Converts to UTF-16 with backslashes; absolute paths longer than MAX_PATH
// get the "\\?\" prefix so long install trees still work.
std::wstring ToWidePath(const std::string& utf8);
std::wstring ToWide(const std::string& utf8);
std::string FromWide(const std::wstring& wide);
// The same for a zero-terminated string; empty for null.
std::string FromWide(const wchar_t* wide);

}  // namespace cvca::platform::win32
