// What the first element of an XML file is called, without parsing the file.
#pragma once
#include <string>
#include <string_view>

namespace cvca::legacy {

enum class FirstElement {
  kUnreadable,  // the file cannot be opened or read
  kConfig,      // the first element is `config`: the current format
  kOther,       // another element, or none in the file's first 64 KiB
};

// Skips a byte-order mark, white space, declarations, processing
// instructions, comments and document types before the first element. With
// wholeFile (the bytes are the whole file), a file that ends inside the name
// of its first start tag where that name may still become `config` ("<conf",
// "<config") is taken for a current file cut off there.
FirstElement FirstElementOf(std::string_view bytes, bool wholeFile = false);
FirstElement FirstElementOfFile(const std::string& path);

}  // namespace cvca::legacy
