// Generated local.xml files of the older format for the legacy benchmarks:
// `entries` values in sections of ten keys and lists of repeated items,
// with the sections in a scrambled order so that the reader has to sort.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace cvca::bench {

inline std::string LegacyDocument(std::size_t entries) {
  std::string text = "<agent>\r\n <directory>\r\n  <base>C:\\Program Files\\Corvane\\Shield 2.9</base>\r\n </directory>\r\n";
  std::size_t made = 1;
  const std::size_t sections = (entries + 9) / 10;
  std::uint32_t state = 2463534242u;
  for (std::size_t s = 0; made < entries && s < sections; ++s) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::string name = "section" + std::to_string(state % (sections * 4));
    text += " <" + name + ">\r\n";
    for (int k = 0; k < 10 && made < entries; ++k, ++made) {
      if (k % 5 == 4) {
        text += "  <list><item>value-" + std::to_string(made) + "</item></list>\r\n";
      } else {
        text += "  <key" + std::to_string(k) + ">  value " + std::to_string(made) + " \t</key" + std::to_string(k) + ">\r\n";
      }
    }
    text += " </" + name + ">\r\n";
  }
  text += "</agent>\r\n<community>\r\n <useremail>user@example.com</useremail>\r\n</community>\r\n";
  return text;
}

}  // namespace cvca::bench
