// What a text-mode write puts on the disk, on every platform: each LF
// preceded by a CR (a CR LF already there becomes CR CR LF).
#pragma once
#include <string>
#include <string_view>

namespace cvca {

inline std::string TextModeBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
  return bytes;
}

}  // namespace cvca
