// Text for display: the panel's texts are Windows-1252 bytes, the window
// system wants UTF-8 (text/cp1252.h), and FLTK reads some characters of a
// label as markup.
#pragma once

#include <string>
#include <string_view>

#include "text/cp1252.h"

// FLTK draws "@name" in a label as a symbol; "@@" draws one '@'. Doubles every
// '@' so that the text is drawn literally.
std::string EscapeLabelSymbols(std::string_view utf8);

// FLTK underlines the letter after '&' in a shortcut label; "&&" draws one
// '&'. Doubles every '&'.
std::string EscapeLabelShortcuts(std::string_view utf8);

// A Windows-1252 text ready to be an FLTK label that is drawn literally:
// converted, '@' doubled and, unless keepShortcuts, '&' doubled too.
std::string LiteralLabel(std::string_view cp1252, bool keepShortcuts = false);
