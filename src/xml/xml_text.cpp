/*
 * Decides whether a string may be written into an XML document. IsXmlText walks the UTF-8 bytes
 * itself, decoding each multi-byte sequence and rejecting truncated, overlong, out-of-range,
 * surrogate and XML-forbidden code points. IsXmlName requires such text and rejects characters
 * that would split a tag. It then leaves the name-character rules to Expat by parsing a
 * one-element document built from the name.
 */
#include "xml/xml_text.h"

#include <expat.h>

#include <cstdint>
#include <string>

namespace cvca::xml {

bool IsXmlText(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t size = utf8.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') return false;
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t c;
    std::uint32_t least;
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 can only begin overlong or out-of-range forms, so
    // they fall to the rejecting branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    if (size - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3Fu);
    }
    // Example: E0 80 80 decodes to 0, which is below least 0x800, so the overlong form is refused.
    if (c < least || c > 0x10FFFF) return false;
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return false;
    i += length;
  }
  return true;
}

bool IsXmlName(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > 0xFFFF || !IsXmlText(utf8)) return false;
  for (const char c : utf8) {
    switch (c) {
      case ' ': case '\t': case '\r': case '\n': case '<': case '>': case '&': case '\'': case '"':
      case '=': case '/':
        return false;
      default:
        break;
    }
  }
  // Which characters may begin or continue a name is the parser's rule:
  // ask it about an empty element of that name.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) return false;
  std::string probe = "<";
  probe.append(utf8).append("/>");
  // Passing XML_TRUE as the final flag makes an unclosed or malformed tag fail within this one
  // call.
  const bool accepted = XML_Parse(parser, probe.data(), static_cast<int>(probe.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return accepted;
}

}  // namespace cvca::xml
