// The interface's heap-returning string conversions, thin forwards to the
// conversions of base/utf.h and the platform's code page, and the conversion
// to the system's ANSI code page. Each Util conversion returns a new block
// from the general-purpose heap that the caller releases with free(), or null.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Util {

// UTF-8 to UTF-16; malformed sequences become U+FFFD. Null for a null input.
char16_t* Utf8ToWide(const char* text);
// The system's ANSI code page to UTF-16. Null for a null input.
char16_t* AnsiToWide(const char* text);
// UTF-16 to UTF-8; lone surrogates become U+FFFD. Null for a null input.
char* Directory(const char16_t* text);

}  // namespace Util

namespace cvca {

// UTF-16 to the system's ANSI code page, at most maxBytes long: a longer
// result is cut before the first character that does not fit whole, so a
// double-byte character never loses its second byte. None when the platform
// fails the conversion.
std::optional<std::string> WideToAnsi(std::u16string_view text, std::size_t maxBytes);

}  // namespace cvca
