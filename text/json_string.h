// JSON string literals for the tools that write JSON (trace export, study
// results, fuzz round trips).
#pragma once

#include <string>
#include <string_view>

// utf8 as a quoted JSON string: '"' and '\' escaped, a line feed as \n,
// other control characters as \u00XX; everything else as it stands.
std::string JsonString(std::string_view utf8);
