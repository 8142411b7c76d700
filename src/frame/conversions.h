// String conversions shared across the library. Each returns a new block
// from the general-purpose heap that the caller releases with free(), or null.
#pragma once

namespace Util {

// UTF-8 to UTF-16; malformed sequences become U+FFFD. Null for a null input.
char16_t* Utf8ToWide(const char* text);
// The system's ANSI code page to UTF-16. Null for a null input.
char16_t* AnsiToWide(const char* text);
// UTF-16 to UTF-8; lone surrogates become U+FFFD. Null for a null input.
char* Directory(const char16_t* text);

}  // namespace Util
