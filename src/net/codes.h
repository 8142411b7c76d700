// The library's own status codes (top byte 0xC1). Their texts come from the
// library's message table (cvn::FormatStatusCode).
#pragma once
#include "frame/status.h"

namespace cvn {

using cvca::Failed;
using cvca::HResult;
using cvca::Succeeded;

inline constexpr HResult CVN_E_CONFIG_MISSING_VALUE = static_cast<HResult>(0xC1030001u);
inline constexpr HResult CVN_E_INVALID_WEB_PATH = static_cast<HResult>(0xC1030002u);
inline constexpr HResult CVN_E_CONFIG_NOT_LOADED = static_cast<HResult>(0xC1030003u);
inline constexpr HResult CVN_E_CONVERSION_SIZE = static_cast<HResult>(0xC1040001u);
inline constexpr HResult CVN_E_CONVERSION = static_cast<HResult>(0xC1040003u);
inline constexpr HResult CVN_E_HTTP_BAD_RESPONSE = static_cast<HResult>(0xC1050001u);
inline constexpr HResult CVN_E_HTTP_READ = static_cast<HResult>(0xC1050006u);
inline constexpr HResult CVN_E_HTTP_UNREACHABLE = static_cast<HResult>(0xC1050007u);

}  // namespace cvn
