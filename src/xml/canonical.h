// Escaping rules of the canonical text that signed documents are digested
// over (the Canonical XML 1.0 rules for text and attribute values), and of
// the text the writer produces. Shared by the library and the signing tool.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace cvca::xml {

// Canonical text of character data (& < > and CR escaped) written at out,
// which has room for 5 bytes per byte of text; returns the end of what was
// written. Inline: the reader calls it for every piece of text of a signed
// document, most of them short and plain.
inline char* WriteCanonicalText(char* out, std::string_view text);
// Text of 8 bytes or more.
char* WriteCanonicalTextLong(char* out, std::string_view text);
// The part from the first byte that may need escaping on.
char* WriteCanonicalTextEscaping(char* out, const char* in, const char* end);
// Canonical text of an attribute value: & < " TAB LF CR escaped.
void AppendCanonicalAttributeValue(std::string& out, std::string_view value);

// What the writer puts into a file so that the reader gets the value back:
// text: & and < escaped, and the > of "]]>";
void AppendFileText(std::string& out, std::string_view text);
// attribute value in single quotes: & < ' and TAB LF CR escaped;
void AppendFileAttributeValue(std::string& out, std::string_view value);
// CDATA section body: a "]]>" inside is split across two sections.
void AppendFileCData(std::string& out, std::string_view text);

// Room for one escaped attribute value in the digest, terminator included,
// and for the saved namespace text.
inline constexpr std::size_t kAttributeValueRoom = 1000;
inline constexpr std::size_t kNamespaceTextMax = 1023;

// Whether the word may hold one of & < > CR. With bit 1 set in every byte,
// "<" and ">" both become ">", CR becomes 0x0F and "&" stays: three tests
// instead of four, at the price of "$" and 0x0F looking special too (they
// then take the exact way). Measured with the bench's documents (xml_probe
// under callgrind, one load of a signed 1 MiB document): 104.5 million
// instructions, 106.8 million (+2.2%) testing byte by byte.
inline bool WordMayHoldTextSpecial(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t folded = word | (kOnes * 0x02);
  auto hasByte = [&](unsigned char byte) {
    const std::uint64_t x = folded ^ (kOnes * byte);
    return (x - kOnes) & ~x & kHighs;
  };
  return (hasByte('&') | hasByte('>') | hasByte(0x0F)) != 0;
}

// The bytes the canonical text of character data escapes.
inline constexpr std::array<bool, 256> kCanonicalTextSpecial = [] {
  std::array<bool, 256> special{};
  for (const unsigned char c : {'&', '<', '>', '\r'}) special[c] = true;
  return special;
}();

inline char* WriteCanonicalText(char* out, std::string_view text) {
  const char* in = text.data();
  const std::size_t size = text.size();
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = in[i];
      if (kCanonicalTextSpecial[static_cast<unsigned char>(c)]) {
        return WriteCanonicalTextEscaping(out + i, in + i, in + size);
      }
      out[i] = c;
    }
    return out + size;
  }
  return WriteCanonicalTextLong(out, text);
}

}  // namespace cvca::xml
