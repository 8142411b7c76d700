// Status values of the HRESULT shape: 0 for success, negative for failure.
#pragma once
#include <cstdint>

namespace cvca {

using Status = std::int32_t;

constexpr Status MakeStatus(std::uint32_t value) { return static_cast<Status>(value); }
constexpr bool Failed(Status status) { return status < 0; }
// A Windows error number as a status (0x80070000 + number); 0 stays 0.
constexpr Status StatusFromWin32(std::uint32_t error) {
  return error == 0 ? 0 : MakeStatus(0x80070000u | (error & 0xFFFFu));
}

inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusFail = MakeStatus(0x80004005u);            // E_FAIL
inline constexpr Status kStatusInvalidArg = MakeStatus(0x80070057u);      // E_INVALIDARG
inline constexpr Status kStatusUnexpected = MakeStatus(0x8000FFFFu);      // E_UNEXPECTED
inline constexpr Status kStatusNotImplemented = MakeStatus(0x80004001u);  // E_NOTIMPL
inline constexpr Status kStatusOutOfMemory = MakeStatus(0x8007000Eu);     // E_OUTOFMEMORY

}  // namespace cvca
