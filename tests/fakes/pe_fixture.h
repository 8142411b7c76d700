// A minimal 32-bit PE image (one code section of chosen size), enough for
// the signing tool and for the verifier's parser.
#pragma once
#include <cstdint>
#include <string>

namespace cvca::fakes {

inline std::string MakePeImage(std::size_t sectionBytes, std::uint8_t fill = 0xC3) {
  const std::size_t fileAlign = 0x200, sectionAlign = 0x1000;
  const std::size_t raw = (sectionBytes + fileAlign - 1) / fileAlign * fileAlign;
  std::string image(0x200 + raw, '\0');
  const auto put16 = [&](std::size_t at, std::uint16_t v) {
    image[at] = static_cast<char>(v & 0xFF);
    image[at + 1] = static_cast<char>(v >> 8);
  };
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) image[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  image[0] = 'M';
  image[1] = 'Z';
  put32(0x3C, 0x40);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44, optional = coff + 20;
  put16(coff, 0x14C);          // i386
  put16(coff + 2, 1);          // one section
  put16(coff + 16, 224);       // optional header size
  put16(coff + 18, 0x0102);    // executable, 32-bit
  put16(optional, 0x10B);      // PE32
  put32(optional + 4, static_cast<std::uint32_t>(raw));          // size of code
  put32(optional + 16, 0x1000);                                  // entry point
  put32(optional + 20, 0x1000);                                  // base of code
  put32(optional + 28, 0x400000);                                // image base
  put32(optional + 32, static_cast<std::uint32_t>(sectionAlign));
  put32(optional + 36, static_cast<std::uint32_t>(fileAlign));
  put16(optional + 40, 4);                                       // OS version
  put16(optional + 48, 4);                                       // subsystem version
  const std::size_t imageSize = sectionAlign + (raw + sectionAlign - 1) / sectionAlign * sectionAlign;
  put32(optional + 56, static_cast<std::uint32_t>(imageSize));
  put32(optional + 60, 0x200);                                   // size of headers
  put16(optional + 68, 3);                                       // console
  put32(optional + 72, 0x100000);
  put32(optional + 76, 0x1000);
  put32(optional + 80, 0x100000);
  put32(optional + 84, 0x1000);
  put32(optional + 92, 16);                                      // data directories
  const std::size_t section = optional + 224;
  image.replace(section, 5, ".text");
  put32(section + 8, static_cast<std::uint32_t>(sectionBytes));  // virtual size
  put32(section + 12, 0x1000);
  put32(section + 16, static_cast<std::uint32_t>(raw));
  put32(section + 20, 0x200);
  put32(section + 36, 0x60000020);                               // code, execute, read
  for (std::size_t k = 0; k < raw; ++k) image[0x200 + k] = static_cast<char>(fill ^ (k * 131 >> 7));
  return image;
}

}  // namespace cvca::fakes
