/*
 * Text helpers for narrow and UTF-16 strings: a saturating leading-integer parse, an ASCII
 * case-insensitive equality test and a terminated copy on the C heap. Each public overload
 * forwards to one template, so both widths behave alike.
 */
#include "base/text.h"

#include <cstdlib>
#include <cstring>

namespace cvca {
namespace {

template <class CharT>
std::int32_t ParseLeadingDecimal(std::basic_string_view<CharT> text) {
  // Skips spaces and the characters tab through carriage return, then at most one sign.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == CharT(' ') || (text[i] >= CharT('\t') && text[i] <= CharT('\r')))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == CharT('+') || text[i] == CharT('-'))) negative = text[i++] == CharT('-');
  // Clamping at 2^31 keeps the int64 from overflowing on long digit runs. "-99999999999" gives
  // -2147483648, and "99999999999" clamps to 2147483648, which the return cuts to INT32_MAX.
  constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;  // enough to saturate either way
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= CharT('0') && text[i] <= CharT('9'); ++i) {
    magnitude = magnitude * 10 + (text[i] - CharT('0'));
    if (magnitude > kLimit) magnitude = kLimit;
  }
  // Text without digits, such as "abc" or "-", gives 0.
  const std::int64_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

template <class CharT>
bool EqualsFolded(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) {
  // Strings of different lengths never match. Otherwise characters are compared pairwise after
  // AsciiLower.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

template <class CharT>
CharT* CopyToHeap(std::basic_string_view<CharT> text) {
  // One extra element holds the terminator. The result is null when malloc fails, and the caller
  // releases the block with free().
  auto* block = static_cast<CharT*>(std::malloc((text.size() + 1) * sizeof(CharT)));
  if (block == nullptr) return nullptr;
  // memcpy is skipped for empty text, whose data() may be null.
  if (!text.empty()) std::memcpy(block, text.data(), text.size() * sizeof(CharT));
  block[text.size()] = CharT(0);
  return block;
}

}  // namespace

std::int32_t LeadingDecimal(std::string_view text) { return ParseLeadingDecimal(text); }
std::int32_t LeadingDecimal(std::u16string_view text) { return ParseLeadingDecimal(text); }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) { return EqualsFolded(a, b); }
bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) { return EqualsFolded(a, b); }

char* HeapCopy(std::string_view text) { return CopyToHeap(text); }
char16_t* HeapCopy(std::u16string_view text) { return CopyToHeap(text); }

}  // namespace cvca
