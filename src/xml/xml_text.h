// What the writer may put into a file that the reader takes back: element
// and attribute names, and texts.
#pragma once
#include <string_view>

namespace cvca::xml {

// UTF-8 text of characters XML 1.0 allows in a document: tab, line feed,
// carriage return, U+0020..U+D7FF, U+E000..U+FFFD and U+10000..U+10FFFF,
// well formed (no surrogates, no overlong forms).
bool IsXmlText(std::string_view utf8);

// A name the writer can put into a tag that reads back as the same element
// or attribute: a name the parser accepts, and no character the writer's
// tags would split it at.
bool IsXmlName(std::string_view utf8);

}  // namespace cvca::xml
