#include "xml/canonical.h"

namespace cvca::xml {
namespace {

// Appends text, replacing the bytes that replacement() names; runs of
// untouched bytes are copied in one piece.
template <class Replacement>
void AppendEscaped(std::string& out, std::string_view text, Replacement replacement) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* replaced = replacement(text, i);
    if (replaced == nullptr) continue;
    out.append(text.data() + run, i - run);
    out.append(replaced);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

void AppendCanonicalText(std::string& out, std::string_view text) {
  AppendEscaped(out, text, [](std::string_view t, std::size_t i) -> const char* {
    switch (t[i]) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '\r': return "&#xD;";
      default: return nullptr;
    }
  });
}

void AppendCanonicalAttributeValue(std::string& out, std::string_view value) {
  AppendEscaped(out, value, [](std::string_view t, std::size_t i) -> const char* {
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
  AppendEscaped(out, text, [](std::string_view t, std::size_t i) -> const char* {
    switch (t[i]) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return (i >= 2 && t[i - 1] == ']' && t[i - 2] == ']') ? "&gt;" : nullptr;
      default: return nullptr;
    }
  });
}

void AppendFileAttributeValue(std::string& out, std::string_view value) {
  AppendEscaped(out, value, [](std::string_view t, std::size_t i) -> const char* {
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
  AppendEscaped(out, text, [](std::string_view t, std::size_t i) -> const char* {
    if (t[i] == '>' && i >= 2 && t[i - 1] == ']' && t[i - 2] == ']') return "]]><![CDATA[>";
    return nullptr;
  });
}

}  // namespace cvca::xml
