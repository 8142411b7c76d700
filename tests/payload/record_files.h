// Building setup-program images with injected records, for the tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "payload/injected_record.h"

namespace cvca::fakes {

struct Record {
  std::uint16_t kind;
  std::string payload;
};

// Program bytes that do not end in the record magic.
inline std::string Program(std::size_t size = 64) { return std::string(size, 'P'); }

// The program with the records appended in order (the last one is the newest).
// base: where the image starts in its file (for the tail of a sparse file).
inline std::string WithRecords(std::string image, const std::vector<Record>& records, std::uint64_t base = 0) {
  for (const auto& r : records) {
    image += cvn::EncodeRecord(static_cast<std::uint32_t>(base + image.size()), r.kind, r.payload);
  }
  return image;
}

inline std::string Header(std::uint32_t length) {
  unsigned char bytes[16] = {};
  cvn::StoreU32(bytes + 4, length);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline std::string Trailer(std::uint32_t headerOffset, std::uint16_t kind, const char* magic = ":nvc") {
  unsigned char bytes[16] = {};
  cvn::StoreU32(bytes, headerOffset);
  cvn::StoreU16(bytes + 4, kind);
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<unsigned char>(magic[i]);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace cvca::fakes
