// The largest file the library reads as configuration: local.xml,
// policy.xml, global.xml, the older format and caConvertConfig's input, and
// the copies it keeps of them. Such files hold a few kilobytes; a larger one
// is refused before a byte of it is read, so that a file someone grew (or a
// device someone linked in its place) cannot exhaust the installer's memory.
#pragma once
#include <cstdint>

namespace cvca {

inline constexpr std::uint64_t kConfigFileLimit = std::uint64_t{16} << 20;  // 16 MiB

}  // namespace cvca
