// Escaping rules of the canonical text that signed documents are digested
// over (the Canonical XML 1.0 rules for text and attribute values), and of
// the text the writer produces. Shared by the library and the signing tool.
#pragma once
#include <string>
#include <string_view>

namespace cvca::xml {

// Canonical text of character data: & < > and CR escaped.
void AppendCanonicalText(std::string& out, std::string_view text);
// The same written at out, which has room for 5 bytes per byte of text;
// returns the end of what was written.
char* WriteCanonicalText(char* out, std::string_view text);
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

}  // namespace cvca::xml
