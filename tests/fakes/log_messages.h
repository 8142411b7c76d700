// The one reader of an install log for the tests that read the log back.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace cvca::fakes {

// One line of the log as the log wrote it: its stamp "(tick, +delta ms)
// Mmm DD HH:MM:SS: " and the message bytes up to the next stamped line, its
// own CR and LF bytes and any line of its own (such as the empty line after a
// system text's own CR LF) included. Bytes before the first stamp make a
// record without a stamp.
struct LogRecord {
  std::string stamp;
  std::string text;
};

// The length of the stamp that opens line, or 0 when it opens with none.
inline std::size_t StampLength(const std::string& bytes, std::size_t line) {
  if (line >= bytes.size() || bytes[line] != '(') return 0;
  const std::size_t end = bytes.find('\n', line);
  const std::size_t ms = bytes.find(" ms) ", line);
  if (ms == std::string::npos || ms > end) return 0;
  const std::size_t colon = bytes.find(": ", ms);
  if (colon == std::string::npos || colon > end) return 0;
  return colon + 2 - line;
}

inline std::vector<LogRecord> LogRecords(const std::string& bytes) {
  std::vector<LogRecord> records;
  for (std::size_t line = 0; line < bytes.size();) {
    const std::size_t next = bytes.find('\n', line);
    const std::size_t after = next == std::string::npos ? bytes.size() : next + 1;
    const std::size_t stamp = StampLength(bytes, line);
    if (stamp > 0 || records.empty()) {
      records.push_back({bytes.substr(line, stamp), bytes.substr(line + stamp, after - line - stamp)});
    } else {
      records.back().text.append(bytes, line, after - line);
    }
    line = after;
  }
  return records;
}

// Each line of the log without its stamp and its CRs ("(1000, +0 ms) Dec 09
// 18:11:05: text\r\r\n" gives "text"); a line without a stamp (such as the
// empty line after a system text's own CR LF) stays as it is.
inline std::vector<std::string> LogMessages(const std::string& bytes) {
  std::vector<std::string> messages;
  for (const auto& record : LogRecords(bytes)) {
    for (std::size_t start = 0; start < record.text.size();) {
      std::size_t end = record.text.find('\n', start);
      if (end == std::string::npos) end = record.text.size();
      std::string line = record.text.substr(start, end - start);
      while (!line.empty() && line.back() == '\r') line.pop_back();
      messages.push_back(line);
      start = end + 1;
    }
  }
  return messages;
}

// Each line of the log without its stamp, split at the CR LF that ends every
// line: a message's own CR stays on it, and empty lines (such as the one after
// a system text's own CR LF) are left out.
inline std::vector<std::string> LogMessagesWithOwnCr(const std::string& bytes) {
  std::vector<std::string> messages;
  for (const auto& record : LogRecords(bytes)) {
    for (std::size_t start = 0; start < record.text.size();) {
      std::size_t end = record.text.find("\r\n", start);
      if (end == std::string::npos) end = record.text.size();
      if (end > start) messages.push_back(record.text.substr(start, end - start));
      start = end + 2;
    }
  }
  return messages;
}

}  // namespace cvca::fakes
