#include "tools/cvca/runner.h"

#include <gtest/gtest.h>

namespace cvca::runner {
namespace {

TEST(RunnerSplitLine, BlanksSeparateQuotesGroup) {
  const struct {
    const char* line;
    std::vector<std::string> want;
  } cases[] = {
      {"caLogMessageW hello", {"caLogMessageW", "hello"}},
      {"  caSetConfigW  \"C:\\Program Files\\A\"\t--null 0 x ", {"caSetConfigW", "C:\\Program Files\\A", "--null", "0", "x"}},
      {"a \"\" b", {"a", "", "b"}},
      {"a \"say \\\"hi\\\"\"", {"a", "say \"hi\""}},
      {"a pre\"fix mid\"post", {"a", "prefix midpost"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto tokens = SplitLine(c.line, error);
    ASSERT_TRUE(tokens) << c.line;
    std::vector<std::string> got;
    for (const auto& t : *tokens) got.push_back(t.text);
    EXPECT_EQ(got, c.want) << c.line;
  }
  std::string error;
  EXPECT_FALSE(SplitLine("a \"open", error));
  EXPECT_EQ(error, "unterminated double quote");
  // A quoted --null is the text, not an absent pointer.
  const auto tokens = SplitLine("x \"--null\" --null", error);
  ASSERT_TRUE(tokens);
  EXPECT_TRUE((*tokens)[1].quoted);
  EXPECT_FALSE((*tokens)[2].quoted);
}

TEST(RunnerParseInteger, DecimalAndHex) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"0", 0u},
      {"7", 7u},
      {"4294967295", 0xFFFFFFFFu},
      {"-1", 0xFFFFFFFFu},
      {"-2147483648", 0x80000000u},
      {"0x1F", 0x1Fu},
      {"0XfF", 0xFFu},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {"+5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace cvca::runner
