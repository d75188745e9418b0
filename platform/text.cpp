/*
 * Makes label text literal for FLTK by doubling its markup characters; LiteralLabel first converts
 * from Windows-1252, then doubles '@' and, unless shortcuts are kept, '&'.
 */
#include "platform/text.h"

namespace {

// Each c is followed by a copy of itself, so with '@' the text "a@b" becomes "a@@b"; an empty text
// gives an empty string.
std::string Doubled(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    out += ch;
    if (ch == c) out += c;
  }
  return out;
}

}  // namespace

std::string EscapeLabelSymbols(std::string_view utf8) {
  return Doubled(utf8, '@');
}

std::string EscapeLabelShortcuts(std::string_view utf8) {
  return Doubled(utf8, '&');
}

std::string LiteralLabel(std::string_view cp1252, bool keepShortcuts) {
  std::string text = EscapeLabelSymbols(Cp1252ToUtf8(cp1252));
  return keepShortcuts ? text : EscapeLabelShortcuts(text);
}
