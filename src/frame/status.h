// Status values of the HRESULT shape: 0 for success, negative for failure.
// Every status code of the library is defined here, once.
#pragma once
#include <cstdint>

namespace cvca {

using Status = std::int32_t;

constexpr Status MakeStatus(std::uint32_t value) { return static_cast<Status>(value); }
constexpr bool Failed(Status status) { return status < 0; }
constexpr bool Succeeded(Status status) { return status >= 0; }

// A Windows error number as a status: 0x80070000 + the number's low 16 bits.
// A value that is 0 or negative as a signed number (success, or already a
// failure status) passes through unchanged, as HRESULT_FROM_WIN32 does.
constexpr Status StatusFromWin32(std::uint32_t error) {
  const Status value = MakeStatus(error);
  return value <= 0 ? value : MakeStatus(0x80070000u | (error & 0xFFFFu));
}

// Platform values.
inline constexpr Status kStatusOk = 0;                                    // S_OK
inline constexpr Status kStatusFail = MakeStatus(0x80004005u);            // E_FAIL
inline constexpr Status kStatusInvalidArg = MakeStatus(0x80070057u);      // E_INVALIDARG
inline constexpr Status kStatusUnexpected = MakeStatus(0x8000FFFFu);      // E_UNEXPECTED
inline constexpr Status kStatusNotImplemented = MakeStatus(0x80004001u);  // E_NOTIMPL
inline constexpr Status kStatusOutOfMemory = MakeStatus(0x8007000Eu);     // E_OUTOFMEMORY

// The library's own codes (top byte 0xC1). Their texts come from the
// message table of the sibling module (cvn::FormatStatusCode).
inline constexpr Status CVN_E_CONFIG_MISSING_VALUE = MakeStatus(0xC1030001u);
inline constexpr Status CVN_E_INVALID_WEB_PATH = MakeStatus(0xC1030002u);
inline constexpr Status CVN_E_CONFIG_NOT_LOADED = MakeStatus(0xC1030003u);
inline constexpr Status CVN_E_CONVERSION_SIZE = MakeStatus(0xC1040001u);
inline constexpr Status CVN_E_CONVERSION = MakeStatus(0xC1040003u);
inline constexpr Status CVN_E_HTTP_BAD_RESPONSE = MakeStatus(0xC1050001u);
inline constexpr Status CVN_E_HTTP_READ = MakeStatus(0xC1050006u);
inline constexpr Status CVN_E_HTTP_UNREACHABLE = MakeStatus(0xC1050007u);

// The codes of the reader of the records injected into the setup program.
inline constexpr Status E_INJECTED_BUFFER_TOO_SMALL = MakeStatus(0x80380001u);
inline constexpr Status E_INJECTED_NO_MORE_RECORDS = MakeStatus(0x80380002u);

}  // namespace cvca
