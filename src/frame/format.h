// printf-style expansion with the Windows runtime's conventions, type-checked.
//
// Narrow formats: "%s" takes a narrow string, "%S", "%ls" and "%ws" a wide one.
// Wide formats:   "%s" takes a wide string, "%S" and "%hs" a narrow one.
// Integers: %d %i %u %x %X %o %c with h, hh, l, ll, I64, I32, z, j, t; widths,
// precisions and '*'; "%p" and "%%". Narrow text placed into a wide result is
// widened byte by byte, wide text placed into a narrow result keeps U+0000 to
// U+00FF as bytes and writes anything above as "?", as the C locale does.
//
// Arguments are captured with their types. Passing an argument the
// conversion cannot take (a number for "%s", a narrow string where a wide one
// is due, too few arguments, an unknown conversion) refuses the whole
// expansion: the result is empty and the caller drops the line. Types the
// formatter cannot take at all (floating point, wchar_t of the wrong width,
// class types) do not compile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace cvca::fmt {

struct Arg {
  enum class Kind { kSigned, kUnsigned, kNarrow, kWide, kPointer };
  Kind kind = Kind::kSigned;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  const void* text = nullptr;  // narrow or wide characters; null prints "(null)"
  std::size_t length = 0;      // characters of text
  const void* pointer = nullptr;
};

namespace detail {
template <class T>
inline constexpr bool kAlwaysFalse = false;
}

template <class T>
Arg MakeArg(const T& value) {
  using U = std::remove_cv_t<T>;
  Arg arg;
  if constexpr (std::is_enum_v<U>) {
    return MakeArg(static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (std::is_same_v<U, wchar_t>) {
    static_assert(sizeof(U) == 2, "wchar_t text must be UTF-16 here; use char16_t");
    arg.kind = Arg::Kind::kUnsigned;
    arg.u = static_cast<std::uint16_t>(value);
  } else if constexpr (std::is_integral_v<U>) {
    if constexpr (std::is_signed_v<U>) {
      arg.kind = Arg::Kind::kSigned;
      arg.i = value;
      arg.u = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    } else {
      arg.kind = Arg::Kind::kUnsigned;
      arg.u = value;
      arg.i = static_cast<std::int64_t>(value);
    }
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    arg.kind = Arg::Kind::kNarrow;
    arg.text = value.data();
    arg.length = value.size();
  } else if constexpr (std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>) {
    arg.kind = Arg::Kind::kWide;
    arg.text = value.data();
    arg.length = value.size();
  } else if constexpr (std::is_pointer_v<U> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char>) {
    arg.kind = Arg::Kind::kNarrow;
    arg.text = value;
    arg.length = value == nullptr ? 0 : std::char_traits<char>::length(value);
  } else if constexpr (std::is_pointer_v<U> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char16_t>) {
    arg.kind = Arg::Kind::kWide;
    arg.text = value;
    arg.length = value == nullptr ? 0 : std::char_traits<char16_t>::length(value);
  } else if constexpr (std::is_pointer_v<U> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, wchar_t>) {
    static_assert(sizeof(std::remove_pointer_t<U>) == 2, "wchar_t text must be UTF-16 here; use char16_t");
    arg.kind = Arg::Kind::kWide;
    arg.text = value;
    arg.length = value == nullptr ? 0 : std::char_traits<wchar_t>::length(value);
  } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
    arg.kind = Arg::Kind::kPointer;
    arg.pointer = value;
  } else {
    static_assert(detail::kAlwaysFalse<T>, "type cannot be formatted");
  }
  return arg;
}

// Arrays of characters (string literals) decay to pointers.
template <std::size_t N>
Arg MakeArg(const char (&value)[N]) {
  return MakeArg(static_cast<const char*>(value));
}
template <std::size_t N>
Arg MakeArg(const char16_t (&value)[N]) {
  return MakeArg(static_cast<const char16_t*>(value));
}

std::optional<std::string> FormatNarrow(std::string_view format, std::span<const Arg> args);
std::optional<std::u16string> FormatWide(std::u16string_view format, std::span<const Arg> args);

template <class... A>
std::optional<std::string> Sprintf(std::string_view format, const A&... args) {
  const Arg captured[] = {MakeArg(args)..., Arg{}};
  return FormatNarrow(format, std::span<const Arg>(captured, sizeof...(A)));
}

template <class... A>
std::optional<std::u16string> SprintfW(std::u16string_view format, const A&... args) {
  const Arg captured[] = {MakeArg(args)..., Arg{}};
  return FormatWide(format, std::span<const Arg>(captured, sizeof...(A)));
}

}  // namespace cvca::fmt
