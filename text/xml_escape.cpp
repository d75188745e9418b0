#include "text/xml_escape.h"

#include <cstdint>

#include "text/cp1252.h"

namespace {

// Length of the UTF-8 sequence at s[i] that XML may carry, 0 if there is
// none: a valid sequence other than the noncharacters U+FFFE and U+FFFF.
size_t XmlCharLength(std::string_view s, size_t i) {
  size_t n = Utf8SequenceLength(s, i);
  if (n == 3 && s.substr(i, 2) == "\xEF\xBF" &&
      (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
    return 0;
  }
  return n;
}

}  // namespace

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = XmlCharLength(text, i);
    if (n == 0) {
      uint32_t cp = Cp1252CodePoint(c);
      out += cp >= 0x80 && cp <= 0x9F ? std::string("?") : Cp1252ToUtf8(text.substr(i, 1));
      ++i;
      continue;
    }
    if (n > 1) {
      // C1 controls are as invisible as C0 ones, however they were written.
      // U+0080..U+009F are C2 80..C2 9F.
      if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        out += '?';
      } else {
        out.append(text.substr(i, n));
      }
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out;
}
