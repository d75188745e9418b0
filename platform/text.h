// Text for display: the panel's texts are Windows-1252 bytes, the window
// system wants UTF-8, and FLTK reads some characters of a label as markup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point of a Windows-1252 byte. The five bytes that the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control
// of the same value.
uint32_t Cp1252CodePoint(unsigned char byte);

// Windows-1252 bytes to UTF-8, every byte value (NUL included) converted.
std::string Cp1252ToUtf8(std::string_view bytes);

// FLTK draws "@name" in a label as a symbol; "@@" draws one '@'. Doubles every
// '@' so that the text is drawn literally.
std::string EscapeLabelSymbols(std::string_view utf8);

// FLTK underlines the letter after '&' in a shortcut label; "&&" draws one
// '&'. Doubles every '&'.
std::string EscapeLabelShortcuts(std::string_view utf8);

// A Windows-1252 text ready to be an FLTK label that is drawn literally:
// converted, '@' doubled and, unless keepShortcuts, '&' doubled too.
std::string LiteralLabel(std::string_view cp1252, bool keepShortcuts = false);
