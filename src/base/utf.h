// UTF-8 / UTF-16 conversions of the whole library, the core and the platform
// backends alike. Unless a caller asks for refusal, each maximal ill-formed
// subsequence of UTF-8 and each lone surrogate of UTF-16 becomes U+FFFD, as
// the Windows converters do.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cvca {

// How a UTF-8 decoder meets an ill-formed sequence: with U+FFFD for each
// maximal ill-formed subsequence, or by refusing the whole text.
enum class Utf8Errors { kReplace, kRefuse };
// UTF-8 to UTF-16; none only when errors is kRefuse and the text is not
// well-formed UTF-8 (overlong forms, encoded surrogates and values above
// U+10FFFF count as ill-formed).
std::optional<std::u16string> DecodeUtf8(std::string_view text, Utf8Errors errors);
// DecodeUtf8 with kReplace.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// The UTF-8 bytes of one code point (at most U+10FFFF) appended to out.
void AppendUtf8(std::string& out, char32_t c);

// Length of a zero-terminated UTF-16 string.
std::size_t WideLength(const char16_t* text);

// One byte per character: U+0000..U+00FF as the byte of the same value,
// anything above as "?". This is how wide text reaches narrow sinks.
std::string WideToLatin1(std::u16string_view text);
// The reverse: every byte becomes the character of the same value.
std::u16string Latin1ToWide(std::string_view bytes);

}  // namespace cvca
