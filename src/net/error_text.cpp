#include "net/error_text.h"

#include <cstdio>
#include <string_view>

#include "frame/unicode.h"
#include "platform/messages.h"

namespace cvn {
namespace {

using cvca::platform::GetMessages;
using cvca::platform::MessageSource;

std::u16string Decimal(std::uint32_t value) { return cvca::Latin1ToWide(std::to_string(value)); }

// Length of the well-formed UTF-8 sequence at s[i..n), or 0 when ill-formed.
std::size_t SequenceLength(const unsigned char* s, std::size_t i, std::size_t n, char32_t& c) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    c = b;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // encoded surrogates are refused
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n - i - 1 < need) return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char t = s[i + k];
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  return need + 1;
}

}  // namespace

HResult FormatSystemError(std::uint32_t code, std::u16string& text) {
  const auto found = GetMessages().Lookup(MessageSource::kSystem, code);
  if (found.text) {
    text = *found.text + u"(" + Decimal(code) + u")";
    return cvn::S_OK;
  }
  text = u"Error " + Decimal(code) + u". FormatMessage failed, error: " + Decimal(found.error);
  return cvn::E_NOTIMPL;
}

HResult FormatWinInetError(std::uint32_t code, std::u16string& text) {
  const auto found = GetMessages().Lookup(MessageSource::kNetwork, code);
  if (found.text) {
    text = *found.text + u" (" + Decimal(code) + u")";
    return cvn::S_OK;
  }
  text = u"Error " + Decimal(code) + u" could not be translated by WinINet.";
  return cvn::E_NOTIMPL;
}

HResult FormatStatusCode(HResult code, std::u16string& text) {
  const auto found = GetMessages().Lookup(MessageSource::kLibrary, static_cast<std::uint32_t>(code));
  if (found.text) {
    text = *found.text;
    return cvn::S_OK;
  }
  std::u16string systemText;
  FormatSystemError(found.error, systemText);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%8x", static_cast<unsigned>(code));
  text = u". Could not create error string for 0x" + cvca::Latin1ToWide(hex) + u". [" + systemText + u"].";
  return CVN_E_CONVERSION;
}

void FormatPlatformError(std::uint32_t code, std::u16string& text) {
  if (cvca::Failed(FormatSystemError(code, text))) FormatWinInetError(code, text);
}

void FormatStatusText(HResult code, std::u16string& text) {
  if (cvca::Failed(FormatStatusCode(code, text))) FormatStatusCode(CVN_E_CONVERSION, text);
}

HResult Utf8ToUtf16(const std::string& input, std::u16string& output) {
  const std::string_view bytes(input.c_str());  // up to the first NUL byte
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::u16string result;
  result.reserve(n);
  for (std::size_t i = 0; i < n;) {
    char32_t c = 0;
    const std::size_t length = SequenceLength(s, i, n, c);
    if (length == 0) return cvn::E_INVALIDARG;
    if (c >= 0x10000) {
      c -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  output = std::move(result);
  return cvn::S_OK;
}

HResult Utf16ToUtf8(const std::u16string& input, std::string& output) {
  output = cvca::Utf16ToUtf8(std::u16string_view(input.c_str()));
  return cvn::S_OK;
}

}  // namespace cvn
