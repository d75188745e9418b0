// Fuzz target: the Windows-1252 to UTF-8 conversion for display and the
// escaping of label markup.
//
// Checks: the output is well-formed UTF-8 that decodes to exactly the code
// point of each input byte, and the literal label doubles every '@' and '&'
// and changes nothing else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace {

[[noreturn]] void Fail(const char* what, size_t at) {
  std::fprintf(stderr, "fuzz_text: %s at byte %zu\n", what, at);
  std::abort();
}

// Decodes one UTF-8 sequence at i, strictly (shortest form, no surrogates).
bool Decode(const std::string& s, size_t& i, uint32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  int extra = 0;
  if (c < 0x80) {
    cp = c;
  } else if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F;
    extra = 1;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F;
    extra = 2;
  } else {
    return false;  // the code page needs at most three bytes
  }
  if (extra > 0 && i + extra >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800)) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  i += extra + 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string utf8 = Cp1252ToUtf8(bytes);
  size_t at = 0;
  for (size_t k = 0; k < size; ++k) {
    if (at >= utf8.size()) Fail("output ends early", k);
    uint32_t cp = 0;
    if (!Decode(utf8, at, cp)) Fail("malformed UTF-8", k);
    if (cp != Cp1252CodePoint(data[k])) Fail("wrong code point", k);
  }
  if (at != utf8.size()) Fail("output has bytes left over", size);

  size_t marks = 0;
  for (unsigned char c : bytes) marks += (c == '@' || c == '&');
  const std::string literal = LiteralLabel(bytes);
  if (literal.size() != utf8.size() + marks) Fail("label escaping changed the length", size);
  std::string unescaped;
  for (size_t k = 0; k < literal.size(); ++k) {
    unescaped += literal[k];
    if (literal[k] == '@' || literal[k] == '&') {
      if (k + 1 >= literal.size() || literal[k + 1] != literal[k]) Fail("a mark not doubled", k);
      ++k;
    }
  }
  if (unescaped != utf8) Fail("label escaping changed the text", size);

  const std::string shortcuts = LiteralLabel(bytes, true);
  size_t amps = 0;
  for (unsigned char c : bytes) amps += c == '&';
  if (shortcuts.size() != literal.size() - amps) Fail("kept shortcuts were escaped", size);
  return 0;
}
