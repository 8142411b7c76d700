// A minimal PE image (one code section of chosen size), 32-bit or, with
// `pe32Plus`, 64-bit: enough for the signing tool and the verifier's parser.
#pragma once
#include <cstdint>
#include <string>

namespace cvca::fakes {

inline std::string MakePeImage(std::size_t sectionBytes, std::uint8_t fill = 0xC3, bool pe32Plus = false) {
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
  const std::size_t optionalSize = pe32Plus ? 240 : 224;
  put16(coff, pe32Plus ? 0x8664 : 0x14C);                 // x64 or i386
  put16(coff + 2, 1);                                     // one section
  put16(coff + 16, static_cast<std::uint16_t>(optionalSize));
  put16(coff + 18, pe32Plus ? 0x0022 : 0x0102);           // executable (large-address aware / 32-bit)
  put16(optional, pe32Plus ? 0x20B : 0x10B);
  put32(optional + 4, static_cast<std::uint32_t>(raw));  // size of code
  put32(optional + 16, 0x1000);                           // entry point
  put32(optional + 20, 0x1000);                           // base of code
  if (pe32Plus) {
    put32(optional + 28, 0x1);                            // image base 0x100000000
  } else {
    put32(optional + 28, 0x400000);
  }
  put32(optional + 32, static_cast<std::uint32_t>(sectionAlign));
  put32(optional + 36, static_cast<std::uint32_t>(fileAlign));
  put16(optional + 40, pe32Plus ? 6 : 4);                 // OS version
  put16(optional + 48, pe32Plus ? 6 : 4);                 // subsystem version
  const std::size_t imageSize = sectionAlign + (raw + sectionAlign - 1) / sectionAlign * sectionAlign;
  put32(optional + 56, static_cast<std::uint32_t>(imageSize));
  put32(optional + 60, 0x200);                            // size of headers
  put16(optional + 68, 3);                                // console
  if (pe32Plus) {
    put32(optional + 72, 0x100000);                       // stack and heap, 64-bit fields
    put32(optional + 80, 0x1000);
    put32(optional + 88, 0x100000);
    put32(optional + 96, 0x1000);
    put32(optional + 108, 16);                            // data directories
  } else {
    put32(optional + 72, 0x100000);
    put32(optional + 76, 0x1000);
    put32(optional + 80, 0x100000);
    put32(optional + 84, 0x1000);
    put32(optional + 92, 16);
  }
  const std::size_t section = optional + optionalSize;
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
