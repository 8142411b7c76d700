#include <windows.h>

#include "platform/codepage.h"

#ifndef CVCA_ANSI_CODE_PAGE
#define CVCA_ANSI_CODE_PAGE 1252
#endif

namespace cvca::platform {
namespace {

// The build's code page; 0 is the system's own ANSI code page (CP_ACP).
class Win32CodePage final : public CodePage {
 public:
  std::optional<std::u16string> AnsiToWide(std::string_view bytes) override {
    if (bytes.empty()) return std::u16string();
    const UINT codePage = CVCA_ANSI_CODE_PAGE == 0 ? CP_ACP : CVCA_ANSI_CODE_PAGE;
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n) != n) {
      return std::nullopt;
    }
    return std::u16string(wide.begin(), wide.end());
  }
};

}  // namespace

template <>
CodePage& Seam<CodePage>::Default() {
  static Win32CodePage codePage;
  return codePage;
}

}  // namespace cvca::platform
