// The configuration actions: caSetConfigW applies the installer's settings,
// caCleanUpConfig clears the user's community identity.
#pragma once
#include <cstdint>

#include "config/config.h"

// Copies the effective value of key from the previous version's
// configuration into the current one when both have a value and they
// differ: by Set when the current local document holds the key, by Add
// otherwise, saved at once. The write's result, or 0 when nothing was written.
std::int32_t UpdateConfigSetting(IConfig* old, const char* key, IConfig* current);

namespace cvca::actions {

// caSetConfigW's work; upper-cases the affiliate in place. Always 0.
std::int32_t SetConfig(const char16_t* installPath, const char16_t* oldInstallPath, const char16_t* cloud,
                       char16_t* affiliate);
// caCleanUpConfig's work. Always 0.
std::int32_t CleanUpConfig(const char16_t* installPath);

// The cloud argument as a decimal number: leading white space and a sign,
// digits up to the first other character, 0 without digits; out of range
// gives the nearest 32-bit value.
std::int32_t ParseDecimal(const char16_t* text);

}  // namespace cvca::actions
