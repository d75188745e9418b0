/*
 * Converts between Windows-1252 bytes, UTF-8 and UTF-16 through one table for the bytes
 * 0x80..0x9F; every other byte maps to the code point of equal value. The encoders go through
 * Cp1252CodePoint. The decoders first check each UTF-8 sequence with Utf8SequenceLength, decode it
 * with DecodeUtf8 and search backwards with Cp1252ByteOf. The marked UTF-16 pair writes characters
 * the code page lacks as "&#N;" and reads a reference back only when IsMarkedCodePoint accepts N,
 * so a round trip returns the same text.
 */
#include "text/cp1252.h"

namespace {

// Code points of 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// A continuation byte has 10 as its top two bits, e.g. 0xA9 & 0xC0 = 0x80.
bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

uint32_t Cp1252CodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
  return byte;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  // Replacing these with U+FFFD keeps the output valid UTF-8 whatever the caller passes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes carry 11 bits: U+00E9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Four bytes cover U+10000..U+10FFFF; the lead byte holds the top three bits.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  // A quarter extra covers bytes that widen; longer output still grows the string as needed.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) AppendUtf8(out, Cp1252CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::u16string Cp1252ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Every code point Cp1252CodePoint returns fits in 16 bits (bytes or uint16_t table entries),
    // so the cast loses nothing.
    out += static_cast<char16_t>(Cp1252CodePoint(static_cast<unsigned char>(c)));
  }
  return out;
}

namespace {

// The byte of a code point in the code page, -1 when it has none.
int Cp1252ByteOf(uint32_t cp) {
  // Only 0x80..0x9F need the table; a linear search over its 32 entries finds the byte.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (unsigned b = 0x80; b <= 0x9F; ++b) {
    if (kHigh[b - 0x80] == cp) return static_cast<int>(b);
  }
  return -1;
}

// The code point of the valid UTF-8 sequence of length bytes at text[i].
uint32_t DecodeUtf8(std::string_view text, size_t i, size_t length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead keeps its payload bits: length 2 masks with 0x7F >> 2 = 0x1F, length 3 with 0x0F,
  // length 4 with 0x07. The length must come from Utf8SequenceLength.
  uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return cp;
}

}  // namespace

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += '?';
      // One byte is skipped, so the next byte is tried as the start of a new sequence.
      ++i;
      continue;
    }
    const int byte = Cp1252ByteOf(DecodeUtf8(text, i, length));
    i += length;
    // A valid character the code page lacks becomes a single '?', however many bytes it took.
    out += byte >= 0 ? static_cast<char>(byte) : '?';
  }
  return out;
}

bool Utf8ToCp1252Exact(std::string_view text, std::string& out, uint32_t* refused) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      // No code point has this value, so it marks bytes that are not UTF-8.
      if (refused != nullptr) *refused = 0xFFFFFFFF;
      return false;
    }
    const uint32_t cp = DecodeUtf8(text, i, length);
    const int byte = Cp1252ByteOf(cp);
    if (byte < 0) {
      if (refused != nullptr) *refused = cp;
      return false;
    }
    out += static_cast<char>(byte);
    i += length;
  }
  return true;
}

size_t Utf8SequenceLength(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t cp = 0;
  // 0xC0 and 0xC1 could only begin overlong two-byte forms, and leads past 0xF4 only code points
  // beyond U+10FFFF, so they fall to the else branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // The subtraction cannot wrap: i < text.size() was checked above.
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if (!IsContinuation(at(k))) return 0;
    cp = (cp << 6) | (at(k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no sequence.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  // For example ED A0 80 decodes to U+D800 and is refused.
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceLength(text, i);
    // Returning on 0 also keeps the loop from standing still.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// Whether "&#N;" stands for a character in a marked text: one that the
// code page lacks (a valid code point, not a surrogate), or '&' itself.
bool IsMarkedCodePoint(uint32_t cp) {
  // '&' counts as marked so that "&#38;" reads back as '&'.
  if (cp == '&') return true;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  return Cp1252ByteOf(cp) < 0;
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    // U+1F600 minus 0x10000 is 0xF600: 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF =
    // 0x200 gives 0xDE00.
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

std::string Utf16ToCp1252Marked(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += '?';
      continue;
    }
    // A plain '&' stays one byte; only "&#" is written "&#38;#", so the reader never mistakes it
    // for a reference.
    const bool ampersandMark = cp == '&' && i + 1 < text.size() && text[i + 1] == u'#';
    const int byte = Cp1252ByteOf(cp);
    if (byte >= 0 && !ampersandMark) {
      out += static_cast<char>(byte);
    } else {
      // For example U+4E2D becomes "&#20013;".
      out += "&#" + std::to_string(cp) + ";";
    }
  }
  return out;
}

std::u16string Cp1252MarkedToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // i + 3 < size guarantees room for the shortest reference, "&#N;".
    if (bytes[i] == '&' && i + 3 < bytes.size() && bytes[i + 1] == '#') {
      // At most seven digits: every code point has at most seven.
      size_t end = i + 2;
      uint32_t cp = 0;
      // Reading up to eight digits lets an eighth digit be seen and refused below; eight digits
      // stay far below the uint32_t limit.
      while (end < bytes.size() && end - (i + 2) < 8 && bytes[end] >= '0' && bytes[end] <= '9') {
        cp = cp * 10 + static_cast<uint32_t>(bytes[end] - '0');
        ++end;
      }
      const size_t digits = end - (i + 2);
      // On any failure the '&' falls through as an ordinary byte and the following bytes are read
      // afresh.
      if (digits > 0 && digits <= 7 && end < bytes.size() && bytes[end] == ';' &&
          IsMarkedCodePoint(cp)) {
        AppendUtf16(out, cp);
        // end points at ';', and the loop's ++i steps past it.
        i = end;
        continue;
      }
    }
    out += static_cast<char16_t>(Cp1252CodePoint(static_cast<unsigned char>(bytes[i])));
  }
  return out;
}
