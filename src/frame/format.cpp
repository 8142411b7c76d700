/*
 * Expands printf-style formats into narrow or wide strings, checking each argument's type. Run
 * copies text to out_ until a '%', ParseDirective reads the flags, width, precision, size and type
 * into a Directive, and Convert passes it to a routine that takes the next Arg in order through
 * Next. Any parse failure or type mismatch makes Run return nullopt, so no partial text escapes.
 * Arguments left over after the format ends are ignored. next_ and out_ carry state across
 * directives, so each Expander serves a single Run.
 */
#include "frame/format.h"

#include "base/utf.h"

namespace cvca::fmt {
namespace {

// The length modifier; kDefault reads integers at 32 bits.
enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kWide, kNarrow, kSizeT };

struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  // -1 means no precision was given; a '.' with no digits gives 0.
  int precision = -1;
  Size size = Size::kDefault;
  char type = 0;
};

template <class CharT>
class Expander {
 public:
  using String = std::basic_string<CharT>;

  Expander(std::basic_string_view<CharT> format, std::span<const Arg> args) : format_(format), args_(args) {}

  std::optional<String> Run() {
    std::size_t i = 0;
    while (i < format_.size()) {
      const CharT c = format_[i++];
      if (c != CharT('%')) {
        out_.push_back(c);
        continue;
      }
      Directive directive;
      // A fresh Directive for each '%' keeps flags from carrying over; "%%" consumes no argument.
      if (!ParseDirective(i, directive)) return std::nullopt;
      if (directive.type == '%') {
        out_.push_back(CharT('%'));
        continue;
      }
      if (!Convert(directive)) return std::nullopt;
    }
    return std::move(out_);
  }

 private:
  // Returns null once the arguments run out, which each caller turns into a refusal.
  const Arg* Next() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

  bool TakeInt(int& value) {
    const Arg* arg = Next();
    if (arg == nullptr || (arg->kind != Arg::Kind::kSigned && arg->kind != Arg::Kind::kUnsigned)) return false;
    // A '*' value is the low 32 bits of u read as signed: an int -5 has u 0xFFFFFFFFFFFFFFFB, and
    // its low half reads back as -5.
    value = static_cast<int>(static_cast<std::int32_t>(arg->u));
    return true;
  }

  bool ParseDirective(std::size_t& i, Directive& directive) {
    // Past the end this yields 0, so a format that ends in '%' reaches type 0 and is refused.
    auto at = [&](std::size_t k) -> CharT { return k < format_.size() ? format_[k] : CharT(0); };
    for (;; ++i) {
      const CharT c = at(i);
      if (c == CharT('-')) directive.left = true;
      else if (c == CharT('+')) directive.plus = true;
      else if (c == CharT(' ')) directive.space = true;
      else if (c == CharT('#')) directive.alternate = true;
      else if (c == CharT('0')) directive.zero = true;
      else break;
    }
    if (at(i) == CharT('*')) {
      ++i;
      if (!TakeInt(directive.width)) return false;
      // A negative '*' width means left-justify at its magnitude; INT32_MIN cannot be negated as
      // an int and becomes 0.
      if (directive.width < 0) {
        directive.left = true;
        directive.width = directive.width == INT32_MIN ? 0 : -directive.width;
      }
    } else {
      while (at(i) >= CharT('0') && at(i) <= CharT('9')) {
        directive.width = directive.width * 10 + static_cast<int>(at(i++) - CharT('0'));
        // The check after each digit caps the width at 1048576, so the sum cannot overflow.
        if (directive.width > 1 << 20) return false;
      }
    }
    if (at(i) == CharT('.')) {
      ++i;
      directive.precision = 0;
      if (at(i) == CharT('*')) {
        ++i;
        if (!TakeInt(directive.precision)) return false;
        // A negative '*' precision counts as none given.
        if (directive.precision < 0) directive.precision = -1;
      } else {
        while (at(i) >= CharT('0') && at(i) <= CharT('9')) {
          directive.precision = directive.precision * 10 + static_cast<int>(at(i++) - CharT('0'));
          if (directive.precision > 1 << 20) return false;
        }
      }
    }
    // "I64" maps to ll, "I32" to l, a bare "I" to pointer size; j maps to ll, and z and t map to
    // pointer size.
    const CharT l = at(i);
    if (l == CharT('h')) {
      ++i;
      directive.size = Size::kShort;
      if (at(i) == CharT('h')) {
        ++i;
        directive.size = Size::kChar;
      }
    } else if (l == CharT('l')) {
      ++i;
      directive.size = Size::kLong;
      if (at(i) == CharT('l')) {
        ++i;
        directive.size = Size::kLongLong;
      }
    } else if (l == CharT('w')) {
      ++i;
      directive.size = Size::kWide;
    } else if (l == CharT('I')) {
      ++i;
      if (at(i) == CharT('6') && at(i + 1) == CharT('4')) {
        i += 2;
        directive.size = Size::kLongLong;
      } else if (at(i) == CharT('3') && at(i + 1) == CharT('2')) {
        i += 2;
        directive.size = Size::kLong;
      } else {
        directive.size = Size::kSizeT;
      }
    } else if (l == CharT('z') || l == CharT('j') || l == CharT('t')) {
      ++i;
      directive.size = l == CharT('j') ? Size::kLongLong : Size::kSizeT;
    }
    const CharT t = at(i);
    // The type must be nonzero ASCII, so narrowing it to char keeps its value.
    if (t == CharT(0) || t > CharT(0x7F)) return false;
    directive.type = static_cast<char>(t);
    ++i;
    return true;
  }

  // Does this string conversion take a wide argument?
  bool WantsWide(const Directive& directive) const {
    // An explicit w or l means wide, h means narrow; otherwise 's'/'c' follow the format's own
    // width and 'S'/'C' the other one. In a char16_t format, 's' gives wideFormat true and upper
    // false, so it is wide.
    const bool upper = directive.type == 'S' || directive.type == 'C';
    if (directive.size == Size::kWide || directive.size == Size::kLong) return true;
    if (directive.size == Size::kShort) return false;
    const bool wideFormat = sizeof(CharT) == 2;
    return wideFormat != upper;
  }

  void Pad(std::size_t length, const Directive& directive, const String& body) {
    const std::size_t width = static_cast<std::size_t>(directive.width);
    // Only spaces pad here; integer zero fill is built before this call.
    if (!directive.left && width > length) out_.append(width - length, CharT(' '));
    out_ += body;
    if (directive.left && width > length) out_.append(width - length, CharT(' '));
  }

  String FromNarrow(std::string_view bytes) {
    if constexpr (sizeof(CharT) == 1) {
      return String(bytes);
    } else {
      return Latin1ToWide(bytes);
    }
  }
  String FromWide(std::u16string_view text) {
    if constexpr (sizeof(CharT) == 1) {
      return WideToLatin1(text);
    } else {
      return String(text);
    }
  }

  bool ConvertString(const Directive& directive) {
    const Arg* arg = Next();
    if (arg == nullptr) return false;
    const bool wide = WantsWide(directive);
    // The kind must match exactly, so a narrow string given for "%S" in a narrow format refuses
    // the expansion.
    if (arg->kind != (wide ? Arg::Kind::kWide : Arg::Kind::kNarrow)) return false;
    String body;
    if (arg->text == nullptr) {
      body = FromNarrow("(null)");
    } else if (wide) {
      body = FromWide(std::u16string_view(static_cast<const char16_t*>(arg->text), arg->length));
    } else {
      body = FromNarrow(std::string_view(static_cast<const char*>(arg->text), arg->length));
    }
    // Precision cuts the converted text in CharT units, and this applies to "(null)" too.
    if (directive.precision >= 0 && body.size() > static_cast<std::size_t>(directive.precision)) {
      body.resize(static_cast<std::size_t>(directive.precision));
    }
    Pad(body.size(), directive, body);
    return true;
  }

  bool ConvertChar(const Directive& directive) {
    const Arg* arg = Next();
    if (arg == nullptr || (arg->kind != Arg::Kind::kSigned && arg->kind != Arg::Kind::kUnsigned)) return false;
    String body;
    if (WantsWide(directive)) {
      // Wide takes the low 16 bits of the argument, narrow the low 8.
      const char16_t c = static_cast<char16_t>(arg->u);
      body = FromWide(std::u16string_view(&c, 1));
    } else {
      const char c = static_cast<char>(arg->u);
      body = FromNarrow(std::string_view(&c, 1));
    }
    Pad(1, directive, body);
    return true;
  }

  bool ConvertInteger(const Directive& directive) {
    const Arg* arg = Next();
    if (arg == nullptr || (arg->kind != Arg::Kind::kSigned && arg->kind != Arg::Kind::kUnsigned)) return false;
    const bool isSigned = directive.type == 'd' || directive.type == 'i';
    std::uint64_t magnitude;
    bool negative = false;
    // The argument is read at the width the conversion names, as printf would.
    std::uint64_t bits = arg->u;
    // For "%hhd" with -1, u is all ones, bits becomes 0xFF, and int8 gives -1. For "%u" with -1,
    // bits is 0xFFFFFFFF, which prints 4294967295.
    switch (directive.size) {
      case Size::kChar: bits &= 0xFF; break;
      case Size::kShort: bits &= 0xFFFF; break;
      case Size::kLongLong: break;
      case Size::kSizeT: bits = sizeof(void*) == 8 ? bits : (bits & 0xFFFFFFFFu); break;
      default: bits &= 0xFFFFFFFFu; break;
    }
    if (isSigned) {
      std::int64_t value;
      switch (directive.size) {
        case Size::kChar: value = static_cast<std::int8_t>(bits); break;
        case Size::kShort: value = static_cast<std::int16_t>(bits); break;
        case Size::kLongLong: value = static_cast<std::int64_t>(bits); break;
        case Size::kSizeT: value = sizeof(void*) == 8 ? static_cast<std::int64_t>(bits) : static_cast<std::int32_t>(bits); break;
        default: value = static_cast<std::int32_t>(bits); break;
      }
      negative = value < 0;
      // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
      magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    } else {
      magnitude = bits;
    }
    unsigned base = 10;
    const char* digits = "0123456789abcdef";
    if (directive.type == 'x' || directive.type == 'X') base = 16;
    if (directive.type == 'o') base = 8;
    if (directive.type == 'X') digits = "0123456789ABCDEF";
    std::string number;
    // Digits are inserted at the front, most significant last; a zero magnitude leaves the string
    // empty.
    for (std::uint64_t v = magnitude; v != 0; v /= base) number.insert(number.begin(), digits[v % base]);
    // "%.3d" with 7 gives "007"; precision 0 with value 0 prints no digits at all.
    if (directive.precision >= 0) {
      if (number.size() < static_cast<std::size_t>(directive.precision)) {
        number.insert(0, static_cast<std::size_t>(directive.precision) - number.size(), '0');
      }
    } else if (number.empty()) {
      number = "0";
    }
    std::string prefix;
    if (isSigned) {
      if (negative) prefix = "-";
      else if (directive.plus) prefix = "+";
      else if (directive.space) prefix = " ";
    }
    // Only nonzero values get the alternate form. For octal, a leading 0 is added only when
    // precision has not already supplied one.
    if (directive.alternate && magnitude != 0) {
      if (directive.type == 'x') prefix = "0x";
      if (directive.type == 'X') prefix = "0X";
      if (directive.type == 'o' && number[0] != '0') number.insert(number.begin(), '0');
    }
    std::string body;
    const std::size_t length = prefix.size() + number.size();
    // Zero fill is skipped when the output is left-justified or a precision is set. The zeros go
    // between prefix and digits: "%#08x" with 255 gives "0x0000ff".
    if (directive.zero && !directive.left && directive.precision < 0 && static_cast<std::size_t>(directive.width) > length) {
      body = prefix + std::string(static_cast<std::size_t>(directive.width) - length, '0') + number;
    } else {
      body = prefix + number;
    }
    // The integer text is ASCII, so widening it for a wide result keeps it as is.
    Pad(body.size(), directive, FromNarrow(body));
    return true;
  }

  bool ConvertPointer(const Directive& directive) {
    const Arg* arg = Next();
    if (arg == nullptr || arg->kind != Arg::Kind::kPointer) return false;
    const auto value = reinterpret_cast<std::uintptr_t>(arg->pointer);
    std::string body;
    // Every hex digit of the pointer width is written, uppercase with no prefix: 16 digits when
    // pointers are 8 bytes.
    for (int shift = static_cast<int>(sizeof(void*) * 8) - 4; shift >= 0; shift -= 4) {
      body.push_back("0123456789ABCDEF"[(value >> shift) & 0xF]);
    }
    Pad(body.size(), directive, FromNarrow(body));
    return true;
  }

  bool Convert(const Directive& directive) {
    switch (directive.type) {
      case 's':
      case 'S': return ConvertString(directive);
      case 'c':
      case 'C': return ConvertChar(directive);
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': return ConvertInteger(directive);
      case 'p': return ConvertPointer(directive);
      default: return false;  // floating point, %n and unknown conversions
    }
  }

  std::basic_string_view<CharT> format_;
  std::span<const Arg> args_;
  std::size_t next_ = 0;
  String out_;
};

}  // namespace

// Each call builds its own Expander, so calls share no state.
std::optional<std::string> FormatNarrow(std::string_view format, std::span<const Arg> args) {
  return Expander<char>(format, args).Run();
}

std::optional<std::u16string> FormatWide(std::u16string_view format, std::span<const Arg> args) {
  return Expander<char16_t>(format, args).Run();
}

}  // namespace cvca::fmt
