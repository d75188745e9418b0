// XML text for the tools that write SVG (the timeline, the study's chart).
#pragma once

#include <string>
#include <string_view>

// Text for XML character data and attribute values: markup characters as
// entities, invalid UTF-8 bytes read as Windows-1252, control characters
// that XML forbids as '?'.
std::string XmlEscape(std::string_view text);
