/*
 * Converts between byte strings in a Windows code page and UTF-16. Each direction calls the system
 * twice: once with no buffer to learn the length, then once to fill a buffer of that length.
 * MakeCodePage builds a converter for a chosen page, and the seam's default uses the system's ANSI
 * page.
 */
#include "platform/win32/codepage_win32.h"

#include <windows.h>

#include "platform/codepage.h"

namespace cvca::platform {
namespace {

class Win32CodePage final : public CodePage {
 public:
  explicit Win32CodePage(UINT codePage) : codePage_(codePage) {}

  std::optional<std::u16string> AnsiToWide(std::string_view bytes) override {
    // Empty input returns at once, since the system calls treat a zero length as an error.
    if (bytes.empty()) return std::u16string();
    const int n = MultiByteToWideChar(codePage_, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    // A second count that differs from the first means the conversion failed, so none is returned
    // rather than a partly filled string.
    if (MultiByteToWideChar(codePage_, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n) != n) {
      return std::nullopt;
    }
    // wchar_t is 16 bits on Windows, so each unit copies into char16_t unchanged.
    return std::u16string(wide.begin(), wide.end());
  }

  // No flags: the system's best-fit mapping, then its default character.
  std::optional<std::string> WideToAnsi(std::u16string_view text) override {
    if (text.empty()) return std::string();
    const std::wstring wide(text.begin(), text.end());
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(codePage_, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(n), '\0');
    // The default-character arguments are null, so unmappable characters give no failure and no
    // report.
    if (WideCharToMultiByte(codePage_, 0, wide.data(), size, bytes.data(), n, nullptr, nullptr) != n) {
      return std::nullopt;
    }
    return bytes;
  }

 private:
  UINT codePage_;
};

}  // namespace

namespace win32 {

std::unique_ptr<CodePage> MakeCodePage(unsigned codePage) {
  return std::make_unique<Win32CodePage>(codePage == 0 ? CP_ACP : codePage);
}

}  // namespace win32

// The system's own ANSI code page (CP_ACP), as it is when each conversion
// is made.
template <>
CodePage& Seam<CodePage>::Default() {
  static Win32CodePage codePage(CP_ACP);
  return codePage;
}

}  // namespace cvca::platform
