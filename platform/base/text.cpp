#include "platform/base/text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace fewn {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes `cp` at `p` and returns the end of what it wrote (1 to 4 bytes).
char* PutUtf8(char* p, char32_t cp) {
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | (cp >> 6));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (cp >> 12));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (cp >> 18));
    *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Four units at a time in one 64-bit word (code files are mostly ASCII, and
// a run converts megabytes of them).
constexpr uint64_t kNonAsciiBits = 0xFF80FF80FF80FF80u;
constexpr bool kWordwise = std::endian::native == std::endian::little;

bool IsAscii(std::u16string_view in) {
  size_t i = 0;
  uint64_t any = 0;
  if constexpr (kWordwise) {
    for (; i + 4 <= in.size(); i += 4) {
      uint64_t word;
      std::memcpy(&word, in.data() + i, sizeof word);
      any |= word;
    }
    any &= kNonAsciiBits;
  }
  for (; i < in.size(); ++i) any |= in[i] & 0xFF80u;
  return any == 0;
}

// Writes the ASCII units of `in` as bytes from `out` on.
void NarrowAscii(std::u16string_view in, char* out) {
  size_t i = 0;
  if constexpr (kWordwise) {
    for (; i + 4 <= in.size(); i += 4) {
      uint64_t word;
      std::memcpy(&word, in.data() + i, sizeof word);
      const uint32_t bytes = static_cast<uint32_t>((word & 0xFFu) | ((word >> 8) & 0xFF00u) |
                                                   ((word >> 16) & 0xFF0000u) | ((word >> 24) & 0xFF000000u));
      std::memcpy(out + i, &bytes, sizeof bytes);
    }
  }
  for (; i < in.size(); ++i) out[i] = static_cast<char>(in[i]);
}

}  // namespace

std::u16string Utf8ToU16(std::string_view in) {
  std::u16string out;
  // Most texts are ASCII: one unit per byte, copied without decoding.
  size_t ascii = 0;
  while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80) ++ascii;
  out.resize(ascii);
  for (size_t k = 0; k < ascii; ++k) out[k] = static_cast<char16_t>(in[k]);
  if (ascii == in.size()) return out;
  out.reserve(in.size());
  size_t i = ascii;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    if (i + extra >= in.size()) {
      // Truncated sequence at the end of the input.
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok || (extra > 0 && cp < min) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += extra + 1;
  }
  return out;
}

void AppendUtf8(std::string& out, std::u16string_view in) {
  const size_t start = out.size();
  // Most texts are ASCII: one byte per unit, narrowed without encoding.
  if (IsAscii(in)) {
    out.resize(start + in.size());
    NarrowAscii(in, out.data() + start);
    return;
  }
  // Room for the longest form: 1 byte for an ASCII unit, at most 3 for any
  // other (a surrogate pair, two units, takes 4). The text is sized once and
  // written in place; what a pair did not use is cut off at the end.
  size_t bytes = 0;
  for (const char16_t c : in) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
  out.resize(start + bytes);
  char* p = out.data() + start;
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    p = PutUtf8(p, cp);
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string U16ToUtf8(std::u16string_view in) {
  std::string out;
  AppendUtf8(out, in);
  return out;
}

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace fewn
