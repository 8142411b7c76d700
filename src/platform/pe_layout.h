// The layout of a PE image as far as its Authenticode signature is
// concerned: the checksum, the certificate-table entry and the table with
// its first certificate. Pure parsing of bytes in memory, shared by the
// platform backends; every offset is checked against the input's size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cvca::platform {

using Bytes = std::span<const std::uint8_t>;

struct PeLayout {
  std::size_t checksumOffset = 0;
  std::size_t certEntryOffset = 0;  // the certificate table's data-directory entry; 0 when absent
  std::size_t certTableOffset = 0;  // 0 when the file has no certificate table
  std::size_t certTableSize = 0;
};

enum class PeProblem { kNone, kNotPe, kNoSignature, kBadCertificateTable };

namespace pe_detail {
inline constexpr std::uint16_t kCertTypePkcsSignedData = 2;
inline std::uint16_t U16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
inline std::uint32_t U32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
}  // namespace pe_detail

// Reads the PE headers from `headers`, a prefix of a file of `fileSize`
// bytes (headers beyond the prefix read as not PE): kNotPe for anything that
// is not a PE image, kNoSignature when there is no certificate table,
// kBadCertificateTable when the table lies outside the file or overlaps the
// headers.
inline PeProblem ParsePe(Bytes headers, std::size_t fileSize, PeLayout& layout) {
  layout = PeLayout{};
  const Bytes h = headers;
  if (h.size() > fileSize || h.size() < 0x40 || h[0] != 'M' || h[1] != 'Z') return PeProblem::kNotPe;
  const std::size_t pe = pe_detail::U32(h, 0x3C);
  if (pe > h.size() || h.size() - pe < 24) return PeProblem::kNotPe;
  if (h[pe] != 'P' || h[pe + 1] != 'E' || h[pe + 2] != 0 || h[pe + 3] != 0) return PeProblem::kNotPe;
  const std::size_t coff = pe + 4;
  const std::size_t optionalSize = pe_detail::U16(h, coff + 16);
  const std::size_t optional = coff + 20;
  if (optionalSize > h.size() - optional || optionalSize < 2) return PeProblem::kNotPe;
  std::size_t countOffset = 0, directories = 0;
  switch (pe_detail::U16(h, optional)) {
    case 0x10B: countOffset = 92, directories = 96; break;   // PE32
    case 0x20B: countOffset = 108, directories = 112; break;  // PE32+
    default: return PeProblem::kNotPe;
  }
  if (optionalSize < directories) return PeProblem::kNotPe;
  layout.checksumOffset = optional + 64;
  const std::uint32_t count = pe_detail::U32(h, optional + countOffset);
  constexpr std::size_t kSecurityDirectory = 4;
  layout.certEntryOffset = optional + directories + kSecurityDirectory * 8;
  if (count <= kSecurityDirectory || layout.certEntryOffset + 8 > optional + optionalSize) {
    layout.certEntryOffset = 0;
    return PeProblem::kNoSignature;
  }
  const std::size_t tableOffset = pe_detail::U32(h, layout.certEntryOffset);
  const std::size_t tableSize = pe_detail::U32(h, layout.certEntryOffset + 4);
  if (tableOffset == 0 && tableSize == 0) return PeProblem::kNoSignature;
  // The table lies after the headers and wholly inside the file.
  if (tableOffset < layout.certEntryOffset + 8 || tableOffset > fileSize || tableSize > fileSize - tableOffset ||
      tableSize < 8) {
    return PeProblem::kBadCertificateTable;
  }
  layout.certTableOffset = tableOffset;
  layout.certTableSize = tableSize;
  return PeProblem::kNone;
}

// The same for a whole file in memory.
inline PeProblem ParsePe(Bytes file, PeLayout& layout) { return ParsePe(file, file.size(), layout); }

// The PKCS #7 bytes of a certificate table's first certificate (a
// WIN_CERTIFICATE of type PKCS_SIGNED_DATA); none when it is malformed.
inline std::optional<Bytes> FirstSignatureInTable(Bytes table) {
  if (table.size() < 8) return std::nullopt;
  const std::size_t length = pe_detail::U32(table, 0);
  const std::uint16_t type = pe_detail::U16(table, 6);
  if (length < 8 || length > table.size() || type != pe_detail::kCertTypePkcsSignedData) return std::nullopt;
  return table.subspan(8, length - 8);
}

// The same, finding the table in a whole file in memory.
inline std::optional<Bytes> FirstSignature(Bytes file, const PeLayout& layout) {
  if (layout.certTableOffset == 0 || layout.certTableOffset > file.size() ||
      layout.certTableSize > file.size() - layout.certTableOffset) {
    return std::nullopt;
  }
  return FirstSignatureInTable(file.subspan(layout.certTableOffset, layout.certTableSize));
}

}  // namespace cvca::platform
