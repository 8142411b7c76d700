#include "frame/status.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(StatusFromWin32, MapsErrorNumbersAndPassesStatusesThrough) {
  const struct {
    std::uint32_t error;
    std::uint32_t want;
  } cases[] = {
      {0, 0},                         // success stays success
      {5, 0x80070005u},               // ERROR_ACCESS_DENIED
      {87, 0x80070057u},              // ERROR_INVALID_PARAMETER: E_INVALIDARG
      {1060, 0x80070424u},            // ERROR_SERVICE_DOES_NOT_EXIST
      {12029, 0x80072EFDu},           // ERROR_WINHTTP_CANNOT_CONNECT
      {0xFFFFu, 0x8007FFFFu},         // the largest that fits the code field
      {0x00010005u, 0x80070005u},     // only the low 16 bits are kept
      {0x7FFFFFFFu, 0x8007FFFFu},     // positive as a signed number
      {0x80004005u, 0x80004005u},     // already a status (E_FAIL): unchanged
      {0x80070057u, 0x80070057u},     // already E_INVALIDARG: unchanged, not re-wrapped
      {0xC1050007u, 0xC1050007u},     // one of the library's own codes
      {0x80000000u, 0x80000000u},     // the most negative value
      {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(cvca::StatusFromWin32(c.error)), c.want) << std::hex << c.error;
  }
  EXPECT_EQ(cvca::StatusFromWin32(87), cvca::kStatusInvalidArg);
  EXPECT_EQ(cvca::StatusFromWin32(14), cvca::kStatusOutOfMemory);
}

TEST(StatusFromWin32, EveryMappedErrorIsAFailure) {
  for (std::uint32_t error = 1; error <= 0xFFFFu; ++error) {
    ASSERT_TRUE(cvca::Failed(cvca::StatusFromWin32(error))) << error;
  }
}

}  // namespace
