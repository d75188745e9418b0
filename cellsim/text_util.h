// Small text helpers shared by the parsers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cellsim {

struct Token {
  std::string_view text;
  int32_t column;  // 1-based
};

// Cuts a line at '#' (a comment) and splits the rest at blanks.
std::vector<Token> SplitLine(std::string_view line);

// Trims blanks at both ends.
std::string_view Trim(std::string_view s);

// A whole decimal integer with optional sign within [lo, hi].
bool ParseInt(std::string_view s, int64_t lo, int64_t hi, int64_t& out);

// A decimal number such as 1, 0.5 or 12.25 within [lo, hi].
bool ParseDecimal(std::string_view s, double lo, double hi, double& out);

// Letters, digits and '_', starting with a letter or '_', 1 to maxLength long.
bool IsIdentifier(std::string_view s, size_t maxLength);

// Splits a text into lines at '\n', dropping a '\r' before it.
std::vector<std::string_view> SplitLines(std::string_view text);

// The text in quotes for a message, with control bytes shown as '?' and cut
// to a sensible length.
std::string Quote(std::string_view s);

// A JSON string body for the event log: quotes and backslashes escaped,
// control bytes and every byte from 0x7F up as \uXXXX of the character the
// Windows-1252 byte stands for (0x80 is U+20AC), as the live view reads it.
std::string JsonText(std::string_view s);
// The same, written at out, which has room for kJsonTextMaxGrowth bytes per
// byte of s; returns the end.
inline constexpr size_t kJsonTextMaxGrowth = 6;
char* WriteJsonText(char* out, std::string_view s);

}  // namespace cellsim
