// The exported custom actions, called by the installer engine one at a time,
// declared from their list (frame/export_list.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "cvca/build_config.h"
#include "frame/export_list.h"

extern "C" {
#define CVCA_DECLARE_EXPORT(name, kinds, failure, parameters) CVCA_EXPORT std::int32_t CVCA_CALL name parameters;
CVCA_EXPORT_LIST(CVCA_DECLARE_EXPORT)
#undef CVCA_DECLARE_EXPORT
}

namespace cvca {

// Export strings as the core's UTF-16 type (the same bytes on every platform).
inline const char16_t* AsUtf16(const ExportChar* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* AsUtf16(ExportChar* text) { return reinterpret_cast<char16_t*>(text); }

// Runs an action body; an exception that escapes it becomes the failure result.
template <class Body>
std::int32_t RunExport(std::int32_t failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The parameter kinds a C parameter list has, as the export list spells them
// (a writable wide string followed by a 32-bit integer is a buffer and its
// capacity); '?' for a parameter of no kind.
template <class Function>
struct ExportKinds;

template <class Result, class... Parameters>
struct ExportKinds<Result(Parameters...)> {
  template <class T>
  static constexpr char Kind() {
    if constexpr (std::is_same_v<T, const ExportChar*>) return 'w';
    else if constexpr (std::is_same_v<T, ExportChar*>) return 'W';
    else if constexpr (std::is_same_v<T, const char*>) return 'n';
    else if constexpr (std::is_same_v<T, std::uint32_t>) return 'i';
    else if constexpr (std::is_same_v<T, std::int32_t>) return 'c';
    else return '?';
  }

  static constexpr bool Match(std::string_view kinds) {
    constexpr char raw[] = {Kind<Parameters>()..., '\0'};
    std::size_t k = 0;
    for (std::size_t i = 0; i < sizeof...(Parameters); ++i, ++k) {
      if (k == kinds.size()) return false;
      char kind = raw[i];
      if (kind == 'W' && raw[i + 1] == 'c') {
        kind = 'b';
        ++i;
      } else if (kind == 'W') {
        kind = 'w';  // a wide string the action may change in place
      }
      if (kind != kinds[k]) return false;
    }
    return k == kinds.size() && std::is_same_v<Result, std::int32_t>;
  }
};

#define CVCA_CHECK_EXPORT_KINDS(name, kinds, failure, parameters) \
  static_assert(ExportKinds<decltype(::name)>::Match(kinds), #name ": its parameters are not the kinds " kinds);
CVCA_EXPORT_LIST(CVCA_CHECK_EXPORT_KINDS)
#undef CVCA_CHECK_EXPORT_KINDS

}  // namespace cvca
