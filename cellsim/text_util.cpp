/*
 * Text helpers for the parsers. Line and token splitting keeps 1-based columns for messages, and
 * strict checks cover integers, decimals and identifiers. Two output helpers quote text for
 * messages and escape it for the JSON event log. The views returned by SplitLine, Trim and
 * SplitLines point into the caller's text, which must outlive them.
 */
#include "cellsim/text_util.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "text/cp1252.h"

namespace cellsim {

static bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<Token> SplitLine(std::string_view line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    // A '#' anywhere ends the line, even inside a token: "a#b" yields the single token "a".
    if (line[i] == '#') break;
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i]) && line[i] != '#') ++i;
    // Columns are 1-based byte offsets: in "  move" the token starts at column 3.
    tokens.push_back({line.substr(start, i - start), static_cast<int32_t>(start + 1)});
  }
  return tokens;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool ParseInt(std::string_view s, int64_t lo, int64_t hi, int64_t& out) {
  if (s.empty()) return false;
  // from_chars accepts a leading '-' but not '+', so a '+' is dropped here first.
  if (s.front() == '+') s.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Trailing characters fail the whole token: "12ms" is refused, not read as 12. A value beyond
  // int64 gives an error code from from_chars.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

bool ParseDecimal(std::string_view s, double lo, double hi, double& out) {
  // Digits, at most one '.', no exponent: what a person writes by hand.
  if (s.empty() || s.size() > 32) return false;
  bool dot = false, digit = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else if (c == '-' && i == 0) {
    } else {
      return false;
    }
  }
  // At least one digit is needed, so ".", "-" and "-." fail before from_chars sees them.
  if (!digit) return false;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return false;
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

bool IsIdentifier(std::string_view s, size_t maxLength) {
  if (s.empty() || s.size() > maxLength) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The <= lets an empty text, or a text ending in '\n', reach the npos case once; the loop ends
  // there.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (nl == std::string_view::npos) {
      // A last piece without '\n' is kept only when it is non-empty. "a\nb" gives two lines, "a\n"
      // gives one, and an empty text gives none.
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

std::string Quote(std::string_view s) {
  constexpr size_t kMax = 40;
  std::string q = "'";
  for (size_t i = 0; i < s.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Control bytes and DEL become '?'. Bytes from 0x80 up pass through unchanged.
    q += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  // A 50-byte input shows its first 40 bytes followed by "..." inside the quotes.
  if (s.size() > kMax) q += "...";
  q += "'";
  return q;
}

char* WriteJsonText(char* out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      *out++ = '\\';
      *out++ = static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      unsigned code = static_cast<unsigned>(Cp1252CodePoint(c));
      *out++ = '\\';
      *out++ = 'u';
      *out++ = kHex[(code >> 12) & 15];
      *out++ = kHex[(code >> 8) & 15];
      *out++ = kHex[(code >> 4) & 15];
      *out++ = kHex[code & 15];
    } else {
      *out++ = static_cast<char>(c);
    }
  }
  return out;
}

std::string JsonText(std::string_view s) {
  // The string is sized for the worst case of six bytes per input byte, then shrunk to what was
  // written.
  std::string out(kJsonTextMaxGrowth * s.size(), '\0');
  out.resize(static_cast<size_t>(WriteJsonText(out.data(), s) - out.data()));
  return out;
}

}  // namespace cellsim
