/*
 * Tests Sprintf and SprintfW, which return the expanded text, or none when a conversion and its
 * argument do not match. Each table row stores the result beside the wanted value, so one loop
 * checks them all and names any failing row. The narrow cases pin the 32-bit default of integer
 * conversions, the I, I64 and z size prefixes, and wide strings in narrow output. The wide cases
 * swap the meanings of %s and %S.
 */
#include "frame/format.h"

#include <gtest/gtest.h>

namespace cvca::fmt {
namespace {

// got is computed when the table is built, so every call runs before any check.
struct NarrowCase {
  const char* name;
  std::optional<std::string> got;
  std::optional<std::string> want;
};

TEST(FormatNarrow, FollowsTheRuntimeConventions) {
  // Integer conversions cut to their size: 0x1'0000'0005 under %d keeps 5, 0x12345 under %hd keeps
  // 0x2345 = 9029, and 0x1FF under %hhu keeps 255.
  const NarrowCase cases[] = {
      {"signed", Sprintf("%d|%i", -5, 7), "-5|7"},
      {"unsigned wraps at 32 bits", Sprintf("%u", -1), "4294967295"},
      {"32-bit cut of a wide value", Sprintf("%d", static_cast<std::int64_t>(0x1'0000'0005)), "5"},
      {"64-bit", Sprintf("%lld|%I64u", static_cast<std::int64_t>(-1) << 40, 0xFFFF'FFFF'FFFF'FFFFull),
       "-1099511627776|18446744073709551615"},
      {"hex", Sprintf("%x|%X|%#x", 255, 0xBEEF, 16), "ff|BEEF|0x10"},
      {"zero padded", Sprintf("%08X|%04d|%-4d|", 0xBEEFu, -12, 3), "0000BEEF|-012|3   |"},
      {"width and precision", Sprintf("[%5s][%-5s][%.2s][%*d][%.*s]", "ab", "ab", "abc", 4, 7, 1, "xyz"),
       "[   ab][ab   ][ab][   7][x]"},
      {"wide string in narrow format", Sprintf("%S %ws %ls", u"one", u"two", u"three"), "one two three"},
      {"wide above U+00FF becomes ?", Sprintf("%S", u"\u00dc\u2713"), "\xdc?"},
      {"null strings", Sprintf("%s %S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
       "(null) (null)"},
      {"std strings", Sprintf("%s %S", std::string("a"), std::u16string(u"b")), "a b"},
      {"percent and char", Sprintf("100%% %c%C", 'A', u'\u00e9'), "100% A\xe9"},
      {"plus and space", Sprintf("%+d % d", 5, 5), "+5  5"},
      {"short sizes", Sprintf("%hd %hhu", 0x12345, 0x1FF), "9029 255"},
      {"precision zero with zero", Sprintf("[%.0d]", 0), "[]"},
      {"octal", Sprintf("%o %#o", 8, 8), "10 010"},
      {"no conversions", Sprintf("plain"), "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Handles and pointers print at the width of a pointer: whole on 64-bit
// Windows, and on 32-bit exactly as "%x" and eight digits of "%p" did.
TEST(FormatNarrow, PointerSizedConversionsKeepEveryBit) {
  // On 32-bit the cast already keeps only 0x76543210, which is 1985229328 in decimal.
  const auto value = static_cast<std::uintptr_t>(0xFEDC'BA98'7654'3210ull);
  const bool wide = sizeof(void*) == 8;
  EXPECT_EQ(Sprintf("0x%Ix|0x%zx|%Iu", value, value, value),
            wide ? "0xfedcba9876543210|0xfedcba9876543210|18364758544493064720" : "0x76543210|0x76543210|1985229328");
  // %Ix prints zero as "0" with no padding, unlike %p.
  EXPECT_EQ(Sprintf("0x%Ix|0x%Ix", std::uintptr_t{0}, ~std::uintptr_t{0}),
            wide ? "0x0|0xffffffffffffffff" : "0x0|0xffffffff");
  // %p prints in upper case, zero-padded to the pointer's width, without a 0x prefix.
  EXPECT_EQ(Sprintf("%p|%p", reinterpret_cast<const void*>(value), static_cast<const void*>(nullptr)),
            wide ? "FEDCBA9876543210|0000000000000000" : "76543210|00000000");
  // "%x" itself stays a 32-bit conversion.
  EXPECT_EQ(Sprintf("%x", value), "76543210");
}

TEST(FormatNarrow, RefusesWhatItCannotExpand) {
  // Each mismatch must give none rather than a partly expanded line.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"number for %s", Sprintf("%s", 5)},
      {"string for %d", Sprintf("%d", "5")},
      {"narrow for %S", Sprintf("%S", "narrow")},
      {"wide for %s", Sprintf("%s", u"wide")},
      {"missing argument", Sprintf("%d %d", 1)},
      {"floating conversion", Sprintf("%f", 1)},
      {"%n is never expanded", Sprintf("%n", 1)},
      {"dangling percent", Sprintf("abc%")},
      {"pointer for %x", Sprintf("%x", static_cast<const void*>(nullptr))},
      {"integer for %p", Sprintf("%p", 0)},
  };
  for (const auto& [name, got] : cases) EXPECT_FALSE(got.has_value()) << name;
}

TEST(FormatWide, SwapsTheStringConventions) {
  // In the wide formatter %s takes a wide string and %S a narrow one, while %hs and %ls name the
  // width outright.
  EXPECT_EQ(SprintfW(u"%s|%S|%hs|%ls", u"w", "n", "h", u"l"), u"w|n|h|l");
  // Narrow bytes widen one by one, so UTF-8 passes through a wide line byte for byte.
  EXPECT_EQ(SprintfW(u"%S", "\xc3\xbc"), std::u16string(u"\u00c3\u00bc"));
  // An unsigned argument under %d is accepted and prints as the number.
  EXPECT_EQ(SprintfW(u"(%d, +%d ms)", -2, 3u), u"(-2, +3 ms)");
  EXPECT_FALSE(SprintfW(u"%s", "narrow for wide %s").has_value());
  EXPECT_FALSE(SprintfW(u"%S", u"wide for %S").has_value());
}

}  // namespace
}  // namespace cvca::fmt
