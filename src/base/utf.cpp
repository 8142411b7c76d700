/*
 * Converts between UTF-8, UTF-16 and one-byte Latin-1 text. DecodeUtf8 walks the bytes once and
 * checks each multi-byte sequence against limits set by its lead byte. It then either puts U+FFFD
 * in place of each ill-formed part or refuses the whole text. Utf16ToUtf8 joins surrogate pairs
 * and hands every code point to AppendUtf8.
 */
#include "base/utf.h"

#include <cstdint>
#include <optional>

namespace cvca {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

}  // namespace

// The byte count follows the value's range. Example: U+20AC gives E2 82 AC, since 0x20AC>>12 is 2,
// (0x20AC>>6)&0x3F is 2 and 0x20AC&0x3F is 0x2C.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::optional<std::u16string> DecodeUtf8(std::string_view text, Utf8Errors errors) {
  std::u16string out;
  // Each output unit uses up at least one input byte (four bytes make at most two units), so the
  // output never grows past this reservation.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0, C1 and F5..FF match no branch and keep need at 0.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // no overlong forms
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    }
    // A byte that starts no sequence (need 0) is ill-formed by itself.
    std::size_t j = i + 1;
    bool ok = need > 0;
    // Because break skips the increment, j stops on the first byte that breaks the sequence, and
    // that byte is read again as a new start. Example: E2 82 41 gives U+FFFD for E2 82, then 'A'.
    for (int k = 0; ok && k < need; ++k, ++j) {
      const unsigned char lowLimit = k == 0 ? lo : 0x80;
      const unsigned char highLimit = k == 0 ? hi : 0xBF;
      if (j >= n || s[j] < lowLimit || s[j] > highLimit) {
        ok = false;
        break;
      }
      c = (c << 6) | (s[j] & 0x3F);
    }
    if (!ok) {
      if (errors == Utf8Errors::kRefuse) return std::nullopt;
      out.push_back(kReplacement);  // the maximal subpart consumed so far
      i = j;
      continue;
    }
    // Example: U+1F600 leaves 0xF600 after the subtraction, which gives D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i = j;
  }
  return out;
}

// With kReplace, DecodeUtf8 always returns a value, so the dereference holds.
std::u16string Utf8ToUtf16(std::string_view text) { return *DecodeUtf8(text, Utf8Errors::kReplace); }

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Only a high surrogate followed by a low one makes a pair. A low one first, or a high one at
    // the end, becomes U+FFFD (EF BF BD).
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t full = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(out, full);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::size_t WideLength(const char16_t* text) {
  std::size_t n = 0;
  // A null pointer counts as length 0.
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

std::string WideToLatin1(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char16_t c : text) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

std::u16string Latin1ToWide(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  // The cast through unsigned char keeps bytes 0x80..0xFF as U+0080..U+00FF rather than
  // sign-extended values.
  for (const char b : bytes) out.push_back(static_cast<unsigned char>(b));
  return out;
}

}  // namespace cvca
