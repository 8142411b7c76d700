// Where the configuration files lie: global.xml in the install directory,
// policy.xml and local.xml in its parent. Relative to the install
// directory, which is the current directory while they are used.
#pragma once
#include <string>
#include <string_view>

#include "cvca/build_config.h"

namespace cvca::config {

// "..\NAME": a configuration file in the install directory's parent.
template <class Char>
std::basic_string<Char> ParentFile(std::basic_string_view<Char> name) {
  std::basic_string<Char> path{static_cast<Char>('.'), static_cast<Char>('.'), static_cast<Char>(kPathSeparator)};
  path += name;
  return path;
}
inline std::string ParentFile(const char* name) { return ParentFile(std::string_view(name)); }
inline std::u16string ParentFile(const char16_t* name) { return ParentFile(std::u16string_view(name)); }

}  // namespace cvca::config
