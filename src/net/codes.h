// Status codes of the network code: the platform values it uses and the
// library's own codes (top byte 0xC1), whose texts come from the library's
// message table (cvn::FormatStatusCode).
#pragma once
#include <cstdint>

#include "frame/status.h"

namespace cvn {

using HResult = cvca::Status;
using cvca::Failed;
constexpr bool Succeeded(HResult status) { return status >= 0; }

inline constexpr HResult S_OK = cvca::kStatusOk;
inline constexpr HResult E_NOTIMPL = cvca::kStatusNotImplemented;
inline constexpr HResult E_FAIL = cvca::kStatusFail;
inline constexpr HResult E_UNEXPECTED = cvca::kStatusUnexpected;
inline constexpr HResult E_INVALIDARG = cvca::kStatusInvalidArg;

// A Windows error number as a status; a number that is 0 or negative as a
// signed value passes through unchanged.
constexpr HResult HResultFromWin32(std::uint32_t error) {
  const auto value = static_cast<HResult>(error);
  return value <= 0 ? value : static_cast<HResult>((error & 0xFFFFu) | 0x80070000u);
}

inline constexpr HResult CVN_E_CONFIG_MISSING_VALUE = static_cast<HResult>(0xC1030001u);
inline constexpr HResult CVN_E_INVALID_WEB_PATH = static_cast<HResult>(0xC1030002u);
inline constexpr HResult CVN_E_CONFIG_NOT_LOADED = static_cast<HResult>(0xC1030003u);
inline constexpr HResult CVN_E_CONVERSION_SIZE = static_cast<HResult>(0xC1040001u);
inline constexpr HResult CVN_E_CONVERSION = static_cast<HResult>(0xC1040003u);
inline constexpr HResult CVN_E_HTTP_BAD_RESPONSE = static_cast<HResult>(0xC1050001u);
inline constexpr HResult CVN_E_HTTP_READ = static_cast<HResult>(0xC1050006u);
inline constexpr HResult CVN_E_HTTP_UNREACHABLE = static_cast<HResult>(0xC1050007u);

}  // namespace cvn
