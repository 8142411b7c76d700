// Loads the custom-action library at run time, as the installer engine does.
#pragma once
#include <memory>
#include <string>

namespace cvca::runner {

class Library {
 public:
  virtual ~Library() = default;
  // Address of an exported symbol, or null.
  virtual void* Symbol(const char* name) = 0;
};

// Loads the library from `path`; on failure returns null and sets `error`.
std::unique_ptr<Library> LoadLibraryFile(const std::string& path, std::string& error);

// Where the library is looked for: beside the running program first.
std::string DefaultLibraryPath();

}  // namespace cvca::runner
