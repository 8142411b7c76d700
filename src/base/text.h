// Small text helpers of the whole library: decimal numbers both ways, ASCII
// case folding, and copies on the C heap for callers that release with free().
#pragma once
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace cvca {

// Decimal text of a whole number as printf's %d or %u writes it: a "-" before
// a negative number, no padding. std::to_string is the formatter: it reads no
// locale and imports nothing, and the standard-library symbols it
// instantiates stay inside the library (the shared object's version script
// exports only ca*, the DLL exports only its export table), which the exports
// tests check on every build.
template <std::integral T>
std::string Decimal(T value) {
  if constexpr (std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else {
    return std::to_string(static_cast<unsigned long long>(value));
  }
}
template <std::integral T>
std::u16string WideDecimal(T value) {
  const std::string digits = Decimal(value);
  return std::u16string(digits.begin(), digits.end());
}

// A signed 32-bit number read as the C runtime's atol reads it: leading
// blanks (space, \t \n \v \f \r), an optional sign, then decimal digits up to
// the first other character. No digits give 0; a number beyond the range
// gives INT32_MAX or INT32_MIN, as the Windows runtime saturates.
std::int32_t LeadingDecimal(std::string_view text);
std::int32_t LeadingDecimal(std::u16string_view text);

// ASCII letters folded to lower case; every other value unchanged.
template <class CharT>
constexpr CharT AsciiLower(CharT c) {
  return (c >= CharT('A') && c <= CharT('Z')) ? static_cast<CharT>(c - CharT('A') + CharT('a')) : c;
}
template <class CharT>
constexpr CharT AsciiUpper(CharT c) {
  return (c >= CharT('a') && c <= CharT('z')) ? static_cast<CharT>(c - CharT('a') + CharT('A')) : c;
}
// Equal but for the case of ASCII letters (other characters compare exactly).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);

// A NUL-terminated copy on the C heap (malloc), or null when it cannot be had.
char* HeapCopy(std::string_view text);
char16_t* HeapCopy(std::u16string_view text);

}  // namespace cvca
