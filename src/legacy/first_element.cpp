#include "legacy/first_element.h"

#include <cstddef>

#include "frame/file_limits.h"
#include "platform/files.h"

namespace cvca::legacy {
namespace {

constexpr std::size_t kLookAhead = 64 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

FirstElement FirstElementOf(std::string_view bytes, bool wholeFile) {
  constexpr std::string_view kConfig = "config";
  std::string_view rest = bytes;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  for (;;) {
    while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '<') return FirstElement::kOther;
    // A file that ends inside the name of its first start tag, where that
    // name may still become `config`: a current file cut off there.
    if (wholeFile && rest.size() <= kConfig.size() + 1 && kConfig.substr(0, rest.size() - 1) == rest.substr(1)) {
      return FirstElement::kConfig;
    }
    if (rest.size() < 2) return FirstElement::kOther;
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
    const bool whole_file = bytes.size() <= kLookAhead;
    if (!whole_file) bytes.resize(kLookAhead);
    return FirstElementOf(bytes, whole_file);
  } catch (...) {
    return FirstElement::kUnreadable;
  }
}

}  // namespace cvca::legacy
