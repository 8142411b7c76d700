// The text form of a document as files hold it.
#pragma once
#include <string>

namespace cvca::xml {

struct Node;

// Appends an element and its subtree: indent of depth + 1 + extraIndent
// spaces, single-quoted attributes, CDATA where marked, " />" for an empty
// element, a line feed after every line.
void WriteElement(std::string& out, const Node* element, int extraIndent = 0);

}  // namespace cvca::xml
