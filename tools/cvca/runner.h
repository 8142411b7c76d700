#pragma once
#include <optional>
#include <string>
#include <vector>

namespace cvca::runner {

// One parsed argument of a script line or the command line.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a script line into tokens: blanks separate, double quotes group
// (a backslash escapes a quote or a backslash inside quotes). None with an
// error text when a quote is left open.
std::optional<std::vector<Token>> SplitLine(const std::string& line, std::string& error);

// Parses "123", "-1" or "0x1F" as a 32-bit value (signed or unsigned range).
std::optional<std::uint32_t> ParseInteger(const std::string& text);

// The program's main: arguments without the program name, as UTF-8.
int RunnerMain(const std::vector<std::string>& args);

}  // namespace cvca::runner
