#include "legacy/first_element.h"

#include <cstddef>

#include "frame/file_limits.h"
#include "platform/files.h"

namespace cvca::legacy {
namespace {

constexpr std::size_t kLookAhead = 64 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

FirstElement FirstElementOf(std::string_view bytes) {
  std::string_view rest = bytes;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  for (;;) {
    while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    if (rest.size() < 2 || rest.front() != '<') return FirstElement::kOther;
    std::string_view close;
    if (rest.substr(0, 4) == "<!--") {
      close = "-->";
    } else if (rest[1] == '?') {
      close = "?>";
    } else if (rest[1] == '!') {
      close = ">";
    } else {
      break;
    }
    const std::size_t end = rest.find(close, 2);
    if (end == std::string_view::npos) return FirstElement::kOther;
    rest.remove_prefix(end + close.size());
  }
  constexpr std::string_view kConfig = "config";
  rest.remove_prefix(1);
  if (rest.substr(0, kConfig.size()) != kConfig) return FirstElement::kOther;
  rest.remove_prefix(kConfig.size());
  if (rest.empty()) return FirstElement::kOther;  // the name may go on past what was read
  const char next = rest.front();
  return IsSpace(next) || next == '>' || next == '/' ? FirstElement::kConfig : FirstElement::kOther;
}

FirstElement FirstElementOfFile(const std::string& path) {
  try {
    // Read as the configuration file it claims to be (no link, pipe or
    // device, one name, within the limit), or not at all.
    std::string bytes;
    const auto read = platform::ReadConfigFile(platform::GetFileSystem(), path, kConfigFileLimit, bytes);
    if (read.step != platform::ConfigRead::Step::kDone) return FirstElement::kUnreadable;
    if (bytes.size() > kLookAhead) bytes.resize(kLookAhead);
    return FirstElementOf(bytes);
  } catch (...) {
    return FirstElement::kUnreadable;
  }
}

}  // namespace cvca::legacy
