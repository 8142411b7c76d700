/*
 * Builds readable texts for error numbers and status codes by looking them up in the platform's
 * message sources. When the lookup fails, each formatter falls back to a text naming the number
 * and returns a failing status. The two void helpers chain these fallbacks: a platform error tries
 * the system table, then the network table. A status code tries its own text, then the text of
 * CVN_E_CONVERSION. The UTF conversions forward to base/utf.h and stop at the first NUL.
 */
#include "net/error_text.h"

#include <cstdio>
#include <string_view>

#include "base/text.h"
#include "base/utf.h"
#include "platform/messages.h"

namespace cvn {
namespace {

using cvca::platform::GetMessages;
using cvca::platform::MessageSource;

}  // namespace

cvca::Status FormatSystemError(std::uint32_t code, std::u16string& text) {
  const auto found = GetMessages().Lookup(MessageSource::kSystem, code);
  if (found.text) {
    text = *found.text + u"(" + cvca::WideDecimal(code) + u")";
    return cvca::kStatusOk;
  }
  text = u"Error " + cvca::WideDecimal(code) + u". FormatMessage failed, error: " + cvca::WideDecimal(found.error);
  return cvca::kStatusNotImplemented;
}

cvca::Status FormatWinInetError(std::uint32_t code, std::u16string& text) {
  const auto found = GetMessages().Lookup(MessageSource::kNetwork, code);
  if (found.text) {
    text = *found.text + u" (" + cvca::WideDecimal(code) + u")";
    return cvca::kStatusOk;
  }
  text = u"Error " + cvca::WideDecimal(code) + u" could not be translated by WinINet.";
  return cvca::kStatusNotImplemented;
}

cvca::Status FormatStatusCode(cvca::Status code, std::u16string& text) {
  const auto found = GetMessages().Lookup(MessageSource::kLibrary, static_cast<std::uint32_t>(code));
  if (found.text) {
    text = *found.text;
    return cvca::kStatusOk;
  }
  // When the library table lacks the code, the lookup's own error number is turned into system
  // text inside the brackets. For example, code 0xC1039999 gives ". Could not create error string
  // for 0xc1039999. [...]." with lower-case hex digits.
  std::u16string systemText;
  FormatSystemError(found.error, systemText);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%8x", static_cast<unsigned>(code));
  text = u". Could not create error string for 0x" + cvca::Latin1ToWide(hex) + u". [" + systemText + u"].";
  return cvca::CVN_E_CONVERSION;
}

void FormatPlatformError(std::uint32_t code, std::u16string& text) {
  if (cvca::Failed(FormatSystemError(code, text))) FormatWinInetError(code, text);
}

void FormatStatusText(cvca::Status code, std::u16string& text) {
  if (cvca::Failed(FormatStatusCode(code, text))) FormatStatusCode(cvca::CVN_E_CONVERSION, text);
}

cvca::Status Utf8ToUtf16(const std::string& input, std::u16string& output) {
  // Up to the first NUL byte.
  auto result = cvca::DecodeUtf8(std::string_view(input.c_str()), cvca::Utf8Errors::kRefuse);
  if (!result) return cvca::kStatusInvalidArg;
  output = std::move(*result);
  return cvca::kStatusOk;
}

cvca::Status Utf16ToUtf8(const std::u16string& input, std::string& output) {
  output = cvca::Utf16ToUtf8(std::u16string_view(input.c_str()));
  return cvca::kStatusOk;
}

}  // namespace cvn
