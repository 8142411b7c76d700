#include "frame/conversions.h"

#include <string>

#include "base/text.h"
#include "base/utf.h"
#include "frame/install_log.h"
#include "platform/codepage.h"

namespace Util {

char16_t* Utf8ToWide(const char* text) {
  if (text == nullptr) return nullptr;
  try {
    return cvca::HeapCopy(cvca::Utf8ToUtf16(text));
  } catch (...) {
    return nullptr;
  }
}

char16_t* AnsiToWide(const char* text) {
  if (text == nullptr) return nullptr;
  try {
    const auto wide = cvca::platform::GetCodePage().AnsiToWide(text);
    return wide ? cvca::HeapCopy(*wide) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

char* Directory(const char16_t* text) {
  if (text == nullptr) return nullptr;
  try {
    const std::string utf8 = cvca::Utf16ToUtf8(std::u16string_view(text, cvca::WideLength(text)));
    char* block = cvca::HeapCopy(utf8);
    if (block == nullptr) {
      InstallLog::Error("Util::Directory: malloc: %i", static_cast<int>(utf8.size() + 1));  // with the terminator
    }
    return block;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace Util

namespace cvca {

std::optional<std::string> WideToAnsi(std::u16string_view text, std::size_t maxBytes) {
  auto& codePage = platform::GetCodePage();
  auto whole = codePage.WideToAnsi(text);
  if (!whole || whole->size() <= maxBytes) return whole;
  // Too long: character by character (a surrogate pair is one), which is the
  // same text since no ANSI code page carries state from one character to
  // the next, until the next one would pass the limit.
  std::string cut;
  for (std::size_t i = 0; i < text.size();) {
    const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                      text[i + 1] <= 0xDFFF;
    const std::size_t units = pair ? 2 : 1;
    const auto bytes = codePage.WideToAnsi(text.substr(i, units));
    if (!bytes) return std::nullopt;
    if (cut.size() + bytes->size() > maxBytes) break;
    cut += *bytes;
    i += units;
  }
  return cut;
}

}  // namespace cvca
