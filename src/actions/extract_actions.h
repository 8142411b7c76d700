// caExtractAffiliateW, caExtractBlob: publisher data injected into the setup
// program that runs the installer.
#pragma once
#include <cstdint>

namespace cvca::actions {

// caExtractAffiliateW's work: clears `capacity` characters of `output` and
// copies the affiliate identifier there when one is found and fits whole
// with its terminator. Always 1.
std::int32_t ExtractAffiliate(char16_t* output, std::int32_t capacity);
// caExtractBlob's work: writes the blob record's bytes to `outputPath` when
// the setup program carries one. Always 1.
std::int32_t ExtractBlob(const char16_t* outputPath);

}  // namespace cvca::actions
