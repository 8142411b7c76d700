#include "legacy/first_element.h"

#include <cstddef>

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
    auto file = platform::GetFileSystem().Open(path, platform::OpenMode::kRead);
    if (!file) return FirstElement::kUnreadable;
    std::string bytes(kLookAhead, '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
      std::size_t got = 0;
      if (!file->Read(bytes.data() + total, bytes.size() - total, got)) return FirstElement::kUnreadable;
      if (got == 0) break;
      total += got;
    }
    bytes.resize(total);
    return FirstElementOf(bytes, total < kLookAhead);  // fewer bytes than asked: the end of the file
  } catch (...) {
    return FirstElement::kUnreadable;
  }
}

}  // namespace cvca::legacy
