#include "platform/posix/codepage_posix.h"

#include <cstdint>
#include <memory>

#include "platform/codepage.h"

#ifndef CVCA_ANSI_CODE_PAGE
#define CVCA_ANSI_CODE_PAGE 1252
#endif

namespace cvca::platform {
namespace {

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined
// map to the C1 control of the same value, as Windows converts them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

class PosixCodePage final : public CodePage {
 public:
  explicit PosixCodePage(unsigned codePage) : windows1252_(codePage == 1252) {}

  std::optional<std::u16string> AnsiToWide(std::string_view bytes) override {
    std::u16string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      if (windows1252_ && b >= 0x80 && b <= 0x9F) {
        out.push_back(kCp1252High[b - 0x80]);
      } else {
        out.push_back(static_cast<char16_t>(b));  // ISO-8859-1 and the rest of 1252
      }
    }
    return out;
  }

  std::optional<std::string> WideToAnsi(std::u16string_view text) override {
    std::string out;
    out.reserve(text.size());
    for (const char16_t c : text) out.push_back(ToByte(c));
    return out;
  }

 private:
  // One UTF-16 unit to its byte; a surrogate, like any character the code
  // page lacks, becomes "?".
  char ToByte(char16_t c) const {
    if (windows1252_ && c >= 0x80) {
      for (std::uint8_t i = 0; i < 32; ++i) {
        if (kCp1252High[i] == c) return static_cast<char>(0x80 + i);
      }
      if (c >= 0x80 && c <= 0x9F) return '?';  // C1 controls other than the five undefined bytes
    }
    return c <= 0xFF ? static_cast<char>(c) : '?';
  }

  bool windows1252_;  // else ISO-8859-1
};

static_assert(CVCA_ANSI_CODE_PAGE == 1252 || CVCA_ANSI_CODE_PAGE == 28591,
              "the POSIX backend knows code pages 1252 and 28591");

}  // namespace

namespace posix {

std::unique_ptr<CodePage> MakeCodePage(unsigned codePage) {
  if (codePage != 1252 && codePage != 28591) return nullptr;
  return std::make_unique<PosixCodePage>(codePage);
}

}  // namespace posix

// The build's stand-in for the system's ANSI code page.
template <>
CodePage& Seam<CodePage>::Default() {
  static PosixCodePage codePage(CVCA_ANSI_CODE_PAGE);
  return codePage;
}

}  // namespace cvca::platform
