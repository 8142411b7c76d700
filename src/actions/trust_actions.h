// caVerifyTrust, caVerifyTrustW: is the file signed, trusted and signed by
// the publisher?
#pragma once
#include <cstdint>

namespace cvca::actions {

// caVerifyTrust's work on a UTF-8 path: 1 when Util::VerifyAll accepts the file, else 0.
std::int32_t VerifyTrust(const char* path);
// caVerifyTrustW's work: the entry line, then Util::VerifyAll's verdict.
std::int32_t VerifyTrustW(const char16_t* path);

}  // namespace cvca::actions
