// Records that the publisher appends to the signed setup program.
//
// Each record is a 16-byte header (payload length at bytes 4..7), the
// payload, and a 16-byte trailer (header offset at 0..3, kind at 4..5, the
// magic ":nvc" at 12..15). The newest record's trailer is the last 16 bytes
// of the file; each older record's trailer sits right before the header of
// the next newer one. All integers are little-endian.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace cvn {

enum RecordKind : std::uint16_t {
  RECORD_KIND_AFFILIATE = 1,  // the affiliate identifier, UTF-8 text
  RECORD_KIND_BLOB = 0xFFFF,  // an opaque blob written out to a file
};

inline constexpr std::size_t kRecordHeaderSize = 16;
inline constexpr std::size_t kRecordTrailerSize = 16;
inline constexpr char kRecordMagic[4] = {':', 'n', 'v', 'c'};
// Offsets are 32-bit signed file positions: files end before 2 GiB.
inline constexpr std::uint64_t kMaxInjectedFileSize = 0x7FFFFFFF;

using RecordBytes = std::array<unsigned char, 16>;

inline std::uint32_t LoadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t LoadU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline void StoreU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void StoreU16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// A copy of one record trailer.
struct InjectedRecord {
  std::uint32_t headerOffset = 0;  // 0 ends the chain
  std::uint16_t kind = 0;
  unsigned char unread[6] = {};
  char magic[4] = {};

  static InjectedRecord FromBytes(const RecordBytes& bytes) {
    InjectedRecord r;
    r.headerOffset = LoadU32(bytes.data());
    r.kind = LoadU16(bytes.data() + 4);
    std::memcpy(r.unread, bytes.data() + 6, sizeof r.unread);
    std::memcpy(r.magic, bytes.data() + 12, sizeof r.magic);
    return r;
  }
  bool HasMagic() const { return std::memcmp(magic, kRecordMagic, sizeof magic) == 0; }
};

// The bytes of one record whose header starts at headerOffset (the size of
// the file it is appended to): header, payload, trailer.
inline std::string EncodeRecord(std::uint32_t headerOffset, std::uint16_t kind, std::string_view payload) {
  unsigned char header[kRecordHeaderSize] = {};
  std::memcpy(header, kRecordMagic, 4);
  StoreU32(header + 4, static_cast<std::uint32_t>(payload.size()));
  StoreU16(header + 8, kind);
  unsigned char trailer[kRecordTrailerSize] = {};
  StoreU32(trailer, headerOffset);
  StoreU16(trailer + 4, kind);
  std::memcpy(trailer + 12, kRecordMagic, 4);
  std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
  bytes.append(payload);
  bytes.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
  return bytes;
}

}  // namespace cvn
