// The text form of a document as files hold it.
#pragma once
#include <string>

namespace cvca::xml {

struct Node;

// Appends an element and its subtree: indent of depth + 1 + extraIndent
// spaces, single-quoted attributes, CDATA where marked, " />" for an empty
// element, a line feed after every line.
void WriteElement(std::string& out, const Node* element, int extraIndent = 0);

// The reader hands a file to the parser in pieces of at most 1023 bytes
// that end at a line feed, and drops a piece of 4 bytes or fewer and a piece
// that begins with "<?xml". Rewrites written text so that no line loses
// bytes that way: a line whose last piece would be dropped gets blanks in
// front (where blanks are not part of any value), or, inside a CDATA
// section, the section is closed and opened again at the line's start.
// Lines the reader takes whole, which is every line of a usual document,
// stay as they are.
void KeepLinesReadable(std::string& text);

}  // namespace cvca::xml
