// The texts of a signature's program name and links: BMPString (UTF-16,
// big-endian) and IA5String content reach the signer details as UTF-8, with
// U+FFFD for each surrogate that has no partner.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "system/authenticode/authenticode.h"

namespace {

using cvca::platform::OpusInfo;

// SEQUENCE { [0] EXPLICIT SpcString } with the string's tag and content.
std::string OpusInfoWithProgram(char stringTag, const std::string& content) {
  const std::string spcString = std::string(1, stringTag) + static_cast<char>(content.size()) + content;
  const std::string programName = "\xA0" + std::string(1, static_cast<char>(spcString.size())) + spcString;
  return "\x30" + std::string(1, static_cast<char>(programName.size())) + programName;
}

TEST(AuthenticodeText, ProgramNameBecomesUtf8) {
  struct Case {
    const char* name;
    char tag;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"bmp_ascii", '\x80', std::string("\x00\x41\x00\x62", 4), "Ab"},
      {"bmp_latin_letter", '\x80', std::string("\x00\xE9", 2), "\xC3\xA9"},
      {"bmp_surrogate_pair", '\x80', std::string("\x00\x41\xD8\x3D\xDE\x00", 6), "A\xF0\x9F\x98\x80"},
      {"bmp_high_surrogate_then_letter", '\x80', std::string("\xD8\x00\x00\x42", 4), "\xEF\xBF\xBD" "B"},
      {"bmp_high_surrogate_at_end", '\x80', std::string("\x00\x41\xD8\x00", 4), "A\xEF\xBF\xBD"},
      {"bmp_low_surrogate_alone", '\x80', std::string("\xDC\x00\x00\x43", 4), "\xEF\xBF\xBD" "C"},
      {"bmp_two_high_surrogates_then_low", '\x80', std::string("\xD8\x3D\xD8\x3D\xDE\x00", 6),
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"bmp_terminating_nul_dropped", '\x80', std::string("\x00\x41\x00\x00", 4), "A"},
      {"ia5_byte_above_ascii_as_latin1", '\x81', std::string("a\xE9", 2), "a\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string der = OpusInfoWithProgram(c.tag, c.content);
    OpusInfo info;
    ASSERT_TRUE(cvca::system::authenticode::DecodeOpusInfo(
        {reinterpret_cast<const std::uint8_t*>(der.data()), der.size()}, info));
    EXPECT_EQ(info.programName, c.expected);
  }
}

}  // namespace
