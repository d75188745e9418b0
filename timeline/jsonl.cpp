#include "timeline/jsonl.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxDepth = 32;

struct Cursor {
  std::string_view s;
  size_t i = 0;

  void Space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  bool Eat(char c) {
    Space();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool Literal(const char* word) {
    size_t n = std::strlen(word);
    if (s.substr(i, n) != word) return false;
    i += n;
    return true;
  }
};

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool Hex4(Cursor& c, unsigned long& value) {
  if (c.i + 4 > c.s.size()) return false;
  value = 0;
  for (int k = 0; k < 4; ++k) {
    char h = c.s[c.i++];
    value <<= 4;
    if (h >= '0' && h <= '9') {
      value |= static_cast<unsigned long>(h - '0');
    } else if (h >= 'a' && h <= 'f') {
      value |= static_cast<unsigned long>(h - 'a' + 10);
    } else if (h >= 'A' && h <= 'F') {
      value |= static_cast<unsigned long>(h - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

// A string at the cursor (after optional space), decoded into out.
bool String(Cursor& c, std::string& out) {
  out.clear();
  if (!c.Eat('"')) return false;
  while (c.i < c.s.size()) {
    char ch = c.s[c.i++];
    if (ch == '"') return true;
    if (static_cast<unsigned char>(ch) < 0x20) return false;
    if (ch != '\\') {
      out += ch;
      continue;
    }
    if (c.i >= c.s.size()) return false;
    char e = c.s[c.i++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned long cp;
        if (!Hex4(c, cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00) {
          unsigned long low;
          if (!c.Literal("\\u") || !Hex4(c, low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          return false;
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool Number(Cursor& c, double& value) {
  size_t start = c.i;
  if (c.i < c.s.size() && c.s[c.i] == '-') ++c.i;
  size_t digits = c.i;
  while (c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9') ++c.i;
  if (c.i == digits) return false;
  if (c.i < c.s.size() && c.s[c.i] == '.') {
    size_t frac = ++c.i;
    while (c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9') ++c.i;
    if (c.i == frac) return false;
  }
  if (c.i < c.s.size() && (c.s[c.i] == 'e' || c.s[c.i] == 'E')) {
    ++c.i;
    if (c.i < c.s.size() && (c.s[c.i] == '+' || c.s[c.i] == '-')) ++c.i;
    size_t exp = c.i;
    while (c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9') ++c.i;
    if (c.i == exp) return false;
  }
  std::string text(c.s.substr(start, c.i - start));
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

bool Value(Cursor& c, JsonField& field, int depth);

bool Nested(Cursor& c, int depth) {
  if (depth > kMaxDepth) return false;
  JsonField ignored;
  std::string key;
  if (c.Eat('{')) {
    if (c.Eat('}')) return true;
    do {
      if (!String(c, key) || !c.Eat(':') || !Value(c, ignored, depth + 1)) return false;
    } while (c.Eat(','));
    return c.Eat('}');
  }
  if (c.Eat('[')) {
    if (c.Eat(']')) return true;
    do {
      if (!Value(c, ignored, depth + 1)) return false;
    } while (c.Eat(','));
    return c.Eat(']');
  }
  return false;
}

bool Value(Cursor& c, JsonField& field, int depth) {
  c.Space();
  if (c.i >= c.s.size()) return false;
  char ch = c.s[c.i];
  if (ch == '"') {
    field.type = JsonField::kString;
    return String(c, field.text);
  }
  if (ch == '{' || ch == '[') {
    field.type = JsonField::kNested;
    return Nested(c, depth);
  }
  if (c.Literal("true")) {
    field.type = JsonField::kBool;
    field.number = 1;
    return true;
  }
  if (c.Literal("false")) {
    field.type = JsonField::kBool;
    field.number = 0;
    return true;
  }
  if (c.Literal("null")) {
    field.type = JsonField::kNull;
    return true;
  }
  field.type = JsonField::kNumber;
  return Number(c, field.number);
}

}  // namespace

bool ParseJsonObject(std::string_view line, std::vector<JsonField>& out) {
  out.clear();
  Cursor c{line};
  if (!c.Eat('{')) return false;
  if (!c.Eat('}')) {
    do {
      JsonField field;
      if (!String(c, field.key) || !c.Eat(':') || !Value(c, field, 1)) return false;
      out.push_back(std::move(field));
    } while (c.Eat(','));
    if (!c.Eat('}')) return false;
  }
  c.Space();
  return c.i == line.size();
}

const JsonField* FindField(const std::vector<JsonField>& fields, std::string_view key) {
  const JsonField* found = nullptr;
  for (const JsonField& f : fields) {
    if (f.key == key) found = &f;
  }
  return found;
}
