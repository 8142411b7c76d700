// Runs a program in a chosen directory and captures its standard output.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace cvca::fakes {

struct ProcessResult {
  int exitCode = -1;  // -1 when the program could not be run or was killed
  std::string out;
  std::string err;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         int timeoutSeconds = 120);

// Splits a command prefix such as "wine /x/cvca.exe" at blanks.
std::vector<std::string> SplitCommand(const std::string& command);

}  // namespace cvca::fakes
