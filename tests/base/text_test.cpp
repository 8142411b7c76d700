/*
 * Checks the text helpers against the C library behaviour they copy. Decimal and WideDecimal write
 * integers of any width as printf would. LeadingDecimal reads a leading integer as atol does,
 * clamped to the 32-bit range. EqualsIgnoringAsciiCase folds only ASCII letters, and HeapCopy
 * makes a terminated heap copy. Narrow and wide overloads run on the same rows so the two forms
 * stay in step.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace {

// The minimum of each signed width is included because its magnitude does not fit the type itself;
// the expected text still carries every digit, e.g. -9223372036854775808 for int64.
TEST(Decimal, WritesWhatPrintfWrites) {
  EXPECT_EQ(cvca::Decimal(0), "0");
  EXPECT_EQ(cvca::Decimal(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(cvca::Decimal(-1), "-1");
  EXPECT_EQ(cvca::Decimal(std::numeric_limits<std::uint32_t>::max()), "4294967295");
  EXPECT_EQ(cvca::Decimal(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(cvca::Decimal(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(cvca::Decimal(std::uint8_t{255}), "255");  // a number, not a character
  EXPECT_EQ(cvca::WideDecimal(std::uint32_t{12029}), u"12029");
  EXPECT_EQ(cvca::WideDecimal(-42), u"-42");
}

// The same rows read as narrow and as wide text.
TEST(LeadingDecimal, ReadsAsAtolDoes) {
  // These are the clamp targets: a reading beyond the 32-bit range saturates to them instead of
  // wrapping, as the rows for 2147483648, -2147483649 and the 23-digit inputs show.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    const char* input;
    std::int32_t want;
  } cases[] = {
      {"", 0},
      {"42", 42},
      {"  42", 42},
      {"\t\n\v\f\r-7", -7},
      {"+5x", 5},
      {"12abc", 12},
      {"007", 7},
      {"abc", 0},
      {"- 5", 0},
      {"++1", 0},
      {"0x10", 0},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"99999999999999999999999", kMax},
      {"-99999999999999999999999", kMin},
      {"00000000000000000000042", 42},
  };
  // An empty string, a sign followed by a space, a doubled sign and a hex prefix all read as 0, so
  // 0 stands both for zero and for no number at all.
  for (const auto& c : cases) {
    EXPECT_EQ(cvca::LeadingDecimal(std::string_view(c.input)), c.want) << c.input;
    const std::string narrow(c.input);
    // The wide copy widens each byte to one char16_t, which is exact because every input row is
    // ASCII; both overloads must then give the same value.
    EXPECT_EQ(cvca::LeadingDecimal(std::u16string(narrow.begin(), narrow.end())), c.want) << c.input;
  }
}

// Wide input is judged by the whole code unit: a unit above 0x7F whose low byte is a digit, space
// or sign must not pass for that ASCII character, and non-ASCII digits are not digits.
TEST(LeadingDecimal, WideCharactersAreNotTheirLowByte) {
  EXPECT_EQ(cvca::LeadingDecimal(u"\u0135"), 0);         // low byte '5'
  EXPECT_EQ(cvca::LeadingDecimal(u"\u0120" u"7"), 0);    // low byte ' '
  EXPECT_EQ(cvca::LeadingDecimal(u"\u012d" u"7"), 0);    // low byte '-'
  EXPECT_EQ(cvca::LeadingDecimal(u"\uff11"), 0);         // fullwidth digit one
  // The explicit length keeps the 2 in the string, but the embedded NUL ends the number like any
  // other non-digit, so only the 4 is read.
  EXPECT_EQ(cvca::LeadingDecimal(std::u16string(u"4\0" u"2", 3)), 4);
}

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  const struct {
    std::u16string a, b;
    bool equal;
  } cases[] = {
      {u"SeDebugPrivilege", u"sedebugprivilege", true},
      {u"", u"", true},
      {u"abc", u"abcd", false},
      {u"@[`{", u"@[`{", true},
      {u"@", u"`", false},  // differ by 0x20 but are not letters
      {u"[", u"{", false},
      {u"\u00c4", u"\u00e4", false},  // only ASCII folds
      {u"\u0141", u"a", false},      // low byte 'A'
      {u"\u0141", u"\u0161", false},
  };
  for (const auto& c : cases) {
    // Both argument orders must agree, so the comparison stays symmetric.
    EXPECT_EQ(cvca::EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
    EXPECT_EQ(cvca::EqualsIgnoringAsciiCase(c.b, c.a), c.equal);
    // The narrow overload is tried only when every unit is below 0x80, since narrowing a wider
    // unit to char keeps just its low byte and would change what the row means.
    if (std::all_of(c.a.begin(), c.a.end(), [](char16_t x) { return x < 0x80; }) &&
        std::all_of(c.b.begin(), c.b.end(), [](char16_t x) { return x < 0x80; })) {
      EXPECT_EQ(cvca::EqualsIgnoringAsciiCase(std::string(c.a.begin(), c.a.end()), std::string(c.b.begin(), c.b.end())),
                c.equal);
    }
  }
  // These bytes differ only in the 0x20 bit but are not ASCII letters, so the narrow form must not
  // fold them either.
  EXPECT_FALSE(cvca::EqualsIgnoringAsciiCase(std::string_view("\xc4"), std::string_view("\xe4")));
}

// Deleter for the buffers HeapCopy returns; releasing them with std::free requires HeapCopy to
// allocate from the malloc family.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

TEST(HeapCopy, KeepsEveryUnitAndAddsTheTerminator) {
  const std::string narrow("a\0b", 3);
  std::unique_ptr<char, FreeDeleter> copy(cvca::HeapCopy(narrow));
  ASSERT_NE(copy, nullptr);
  // Reading 4 units checks that the embedded NUL survived and that exactly one terminator follows
  // the 3 copied units.
  EXPECT_EQ(std::string(copy.get(), 4), std::string("a\0b\0", 4));

  const std::u16string wide(u"\u00fc\0z", 3);
  std::unique_ptr<char16_t, FreeDeleter> wideCopy(cvca::HeapCopy(wide));
  ASSERT_NE(wideCopy, nullptr);
  EXPECT_EQ(std::u16string(wideCopy.get(), 4), std::u16string(u"\u00fc\0z\0", 4));

  // A default string_view has no data, yet HeapCopy still returns a buffer, holding only the
  // terminator, rather than nullptr.
  std::unique_ptr<char, FreeDeleter> empty(cvca::HeapCopy(std::string_view()));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty.get()[0], '\0');
}

}  // namespace
