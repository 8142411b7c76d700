// Readable texts of error numbers and status codes, and the UTF-8/UTF-16
// conversions with a status that the HTTP client and the event code use
// (forwards to base/utf.h).
#pragma once
#include <cstdint>
#include <string>

#include "frame/status.h"

namespace cvn {

// The system's text of a Windows error number followed by "(code)";
// cvca::kStatusNotImplemented with "Error <code>. FormatMessage failed, error: <n>" otherwise.
cvca::Status FormatSystemError(std::uint32_t code, std::u16string& text);
// The network module's text of a 12000-range number followed by " (code)";
// cvca::kStatusNotImplemented with "Error <code> could not be translated by WinINet." otherwise.
cvca::Status FormatWinInetError(std::uint32_t code, std::u16string& text);
// The message-table text of one of the library's own codes; cvca::CVN_E_CONVERSION
// with a fallback text naming the code when the table lacks it.
cvca::Status FormatStatusCode(cvca::Status code, std::u16string& text);

// The text of an error number: the system's, else the network module's.
void FormatPlatformError(std::uint32_t code, std::u16string& text);
// The text of a status code, else the text of cvca::CVN_E_CONVERSION.
void FormatStatusText(cvca::Status code, std::u16string& text);

// Strict UTF-8 (up to the first NUL byte) to UTF-16. Invalid input gives
// cvca::kStatusInvalidArg and leaves the output as it was.
cvca::Status Utf8ToUtf16(const std::string& input, std::u16string& output);
// UTF-16 (up to the first NUL) to UTF-8; a lone surrogate becomes U+FFFD.
cvca::Status Utf16ToUtf8(const std::u16string& input, std::string& output);

}  // namespace cvn
