// A reader for one line of JSON Lines: a flat object whose values are
// strings, numbers, booleans or null. Nested objects and arrays are checked
// and skipped. Anything else is refused, never guessed at.
//
// The log's texts are meant to be UTF-8, but a byte that is not part of a
// UTF-8 sequence is taken as Windows-1252 (the system's own code page)
// rather than refusing the line, so strings and keys always come out as
// UTF-8. Numbers read the same whatever the process's locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct JsonField {
  enum Type { kString, kNumber, kBool, kNull, kNested };
  std::string key;
  Type type = kNull;
  std::string text;   // the string, decoded (kString)
  double number = 0;  // kNumber; kBool as 0 or 1
};

// Parses one object into its fields, in the order of the line; false (and
// out unspecified) when the line is not one complete JSON object, or nests
// deeper than 32 levels below it.
bool ParseJsonObject(std::string_view line, std::vector<JsonField>& out);

// The field of that key, nullptr when absent (the last one if repeated).
const JsonField* FindField(const std::vector<JsonField>& fields, std::string_view key);
