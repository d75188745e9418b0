// A path or name as the simulated cell's event log spells it inside a JSON
// string, for tests that look for it in a log: '\' and '"' escaped. Plain
// ASCII only (the folders tests make); other bytes are left as they are.
#pragma once

#include <string>

namespace trovik_test {

inline std::string AsJsonText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace trovik_test
