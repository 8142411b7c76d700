/*
 * Escapes text for two uses: the canonical form fed to a digest, and the text written into a file
 * so that a reader gets the value back. The attribute and file rules share AppendEscaped, which
 * asks a rule for the replacement of each byte in a ByteSet. Canonical character data is copied in
 * blocks of 16 or 8 bytes until a block may hold a special byte. From that point,
 * WriteCanonicalTextEscaping continues byte by byte.
 */
#include "xml/canonical.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

namespace cvca::xml {
namespace {

// The bytes each escaping rule replaces, as lookup tables.
struct ByteSet {
  bool member[256] = {};
  constexpr explicit ByteSet(const char* bytes) {
    // The loop stops at the terminator, so no set contains the zero byte.
    for (; *bytes != '\0'; ++bytes) member[static_cast<unsigned char>(*bytes)] = true;
  }
  bool operator()(char c) const { return member[static_cast<unsigned char>(c)]; }
};

// Appends text, replacing the bytes of special for which replacement() gives
// a text; runs of untouched bytes are copied in one piece.
template <class Replacement>
void AppendEscaped(std::string& out, std::string_view text, const ByteSet& special, Replacement replacement) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!special(text[i])) continue;
    const char* replaced = replacement(text, i);
    // A special byte without a replacement stays in the current run and is copied with it.
    if (replaced == nullptr) continue;
    out.append(text.data() + run, i - run);
    out.append(replaced);
    run = i + 1;
  }
  // The tail after the last replacement, or the whole text when nothing was replaced.
  out.append(text.data() + run, text.size() - run);
}

constexpr ByteSet kCanonicalAttributeBytes("&<\"\t\n\r");
constexpr ByteSet kFileTextBytes("&<>");
constexpr ByteSet kFileAttributeBytes("&<'\t\n\r");
constexpr ByteSet kFileCDataBytes(">");

}  // namespace

char* WriteCanonicalTextEscaping(char* out, const char* in, const char* end) {
  for (; in < end; ++in) {
    const char c = *in;
    if (!kCanonicalTextSpecial[static_cast<unsigned char>(c)]) {
      *out++ = c;
      continue;
    }
    // "&amp;" and "&#xD;" take 5 bytes, while "&lt;" and "&gt;" take 4, so "a<b" writes 6 bytes.
    const char* replaced = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&#xD;";
    const std::size_t length = c == '<' || c == '>' ? 4 : 5;
    std::memcpy(out, replaced, length);
    out += length;
  }
  return out;
}

#if defined(__SSE2__)
namespace {

// Whether the 16 bytes hold one of & < > CR.
bool BlockHoldsTextSpecial(__m128i block) {
  const __m128i found =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('&')), _mm_cmpeq_epi8(block, _mm_set1_epi8('<'))),
                   _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('>')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))));
  return _mm_movemask_epi8(found) != 0;
}

}  // namespace
#endif

char* WriteCanonicalTextLong(char* out, std::string_view text) {
  const char* in = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // 16 bytes at a time; the last block overlaps the one before it.
  if (size >= 16) {
    __m128i block;
    // With 20 bytes, the loop copies bytes 0 to 15. The tail block then reloads bytes 4 to 19,
    // rewriting bytes 4 to 15 with the same values.
    for (; i + 16 <= size; i += 16) {
      block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      if (BlockHoldsTextSpecial(block)) return WriteCanonicalTextEscaping(out + i, in + i, in + size);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block);
    }
    if (i < size) {
      block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size - 16));
      // Escaping restarts at i, not at the block start, because every byte before i is already
      // copied.
      if (BlockHoldsTextSpecial(block)) return WriteCanonicalTextEscaping(out + i, in + i, in + size);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - 16), block);
    }
    return out + size;
  }
#endif
  // Word by word; the last word overlaps the one before it.
  std::uint64_t word;
  for (; i + 8 <= size; i += 8) {
    std::memcpy(&word, in + i, 8);
    // A false hit on "$" or 0x0F only sends the rest to the exact byte-by-byte path.
    if (WordMayHoldTextSpecial(word)) return WriteCanonicalTextEscaping(out + i, in + i, in + size);
    std::memcpy(out + i, &word, 8);
  }
  if (i < size) {
    // Reads the 8 bytes ending at size, so the text must hold at least 8 bytes.
    std::memcpy(&word, in + size - 8, 8);
    if (WordMayHoldTextSpecial(word)) return WriteCanonicalTextEscaping(out + i, in + i, in + size);
    std::memcpy(out + size - 8, &word, 8);
  }
  return out + size;
}

void AppendCanonicalAttributeValue(std::string& out, std::string_view value) {
  AppendEscaped(out, value, kCanonicalAttributeBytes, [](std::string_view t, std::size_t i) -> const char* {
    switch (t[i]) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '"': return "&quot;";
      case '\t': return "&#x9;";
      case '\n': return "&#xA;";
      case '\r': return "&#xD;";
      default: return nullptr;
    }
  });
}

void AppendFileText(std::string& out, std::string_view text) {
  AppendEscaped(out, text, kFileTextBytes, [](std::string_view t, std::size_t i) -> const char* {
    switch (t[i]) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      // "a]]>b" becomes "a]]&gt;b", while "a>b" stays as it is.
      case '>': return (i >= 2 && t[i - 1] == ']' && t[i - 2] == ']') ? "&gt;" : nullptr;
      default: return nullptr;
    }
  });
}

void AppendFileAttributeValue(std::string& out, std::string_view value) {
  AppendEscaped(out, value, kFileAttributeBytes, [](std::string_view t, std::size_t i) -> const char* {
    switch (t[i]) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '\'': return "&apos;";
      // Decimal character references, unlike the hexadecimal ones of the canonical form.
      case '\t': return "&#9;";
      case '\n': return "&#10;";
      case '\r': return "&#13;";
      default: return nullptr;
    }
  });
}

void AppendFileCData(std::string& out, std::string_view text) {
  AppendEscaped(out, text, kFileCDataBytes, [](std::string_view t, std::size_t i) -> const char* {
    // "x]]>y" becomes "x]]]]><![CDATA[>y": the first section ends after the two ] and the > opens
    // the next.
    if (t[i] == '>' && i >= 2 && t[i - 1] == ']' && t[i - 2] == ']') return "]]><![CDATA[>";
    return nullptr;
  });
}

}  // namespace cvca::xml
