#pragma once
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "frame/export_table.h"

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

// A call ready to run: the export and its converted arguments.
struct Call {
  const ExportInfo* info = nullptr;
  std::vector<std::optional<std::u16string>> wide;
  std::vector<std::optional<std::string>> narrow;
  std::vector<std::uint32_t> integers;
  std::int32_t capacity = 0;
  int line = 0;
};

// Reads a script (one call per line) into its calls. None with
// "NAME:LINE: reason" as the error when a line cannot be called.
std::optional<std::vector<Call>> ParseScript(std::istream& in, const std::string& name, std::string& error);

// The program's main: arguments without the program name, as UTF-8.
int RunnerMain(const std::vector<std::string>& args);

}  // namespace cvca::runner
