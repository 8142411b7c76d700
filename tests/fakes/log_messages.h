// The messages of an install log, for the tests that read the log back.
#pragma once
#include <sstream>
#include <string>
#include <vector>

namespace cvca::fakes {

// Each line of the log without its tick, delta and time stamp, its CRs
// dropped ("(1000, +0 ms) Dec 09 18:11:05: text\r\r\n" gives "text"); a line
// without a stamp (such as the empty line after a system text's own CR LF)
// stays as it is.
inline std::vector<std::string> LogMessages(const std::string& logBytes) {
  std::vector<std::string> messages;
  std::istringstream in(logBytes);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    const auto at = line.find(": ", line.find(" ms) "));
    messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return messages;
}

}  // namespace cvca::fakes
