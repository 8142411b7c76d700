#include "xml/canonical.h"

#include <cstdint>
#include <cstring>

namespace cvca::xml {
namespace {

// The bytes each escaping rule replaces, as lookup tables.
struct ByteSet {
  bool member[256] = {};
  constexpr explicit ByteSet(const char* bytes) {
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
    if (replaced == nullptr) continue;
    out.append(text.data() + run, i - run);
    out.append(replaced);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

constexpr ByteSet kCanonicalTextBytes("&<>\r");
constexpr ByteSet kCanonicalAttributeBytes("&<\"\t\n\r");
constexpr ByteSet kFileTextBytes("&<>");
constexpr ByteSet kFileAttributeBytes("&<'\t\n\r");
constexpr ByteSet kFileCDataBytes(">");

}  // namespace

char* WriteCanonicalTextEscaping(char* out, const char* in, const char* end) {
  for (; in < end; ++in) {
    const char c = *in;
    if (!kCanonicalTextBytes(c)) {
      *out++ = c;
      continue;
    }
    const char* replaced = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&#xD;";
    const std::size_t length = c == '<' || c == '>' ? 4 : 5;
    std::memcpy(out, replaced, length);
    out += length;
  }
  return out;
}

char* WriteCanonicalTextLong(char* out, std::string_view text) {
  const char* in = text.data();
  const std::size_t size = text.size();
  // Word by word; the last word overlaps the one before it.
  std::size_t i = 0;
  std::uint64_t word;
  for (; i + 8 <= size; i += 8) {
    std::memcpy(&word, in + i, 8);
    if (WordMayHoldTextSpecial(word)) return WriteCanonicalTextEscaping(out + i, in + i, in + size);
    std::memcpy(out + i, &word, 8);
  }
  if (i < size) {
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
      case '\t': return "&#9;";
      case '\n': return "&#10;";
      case '\r': return "&#13;";
      default: return nullptr;
    }
  });
}

void AppendFileCData(std::string& out, std::string_view text) {
  AppendEscaped(out, text, kFileCDataBytes, [](std::string_view t, std::size_t i) -> const char* {
    if (t[i] == '>' && i >= 2 && t[i - 1] == ']' && t[i - 2] == ']') return "]]><![CDATA[>";
    return nullptr;
  });
}

}  // namespace cvca::xml
