// Windows-1252 to UTF-8 and UTF-16, checked against the system's own
// converter (the C library's on Linux), and
// the escaping that keeps FLTK from reading a text as markup.
#include "platform/text.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>

namespace {

#if defined(_WIN32)
// The reference: the system's own code page 1252 through UTF-16. It maps
// the five undefined bytes to the C1 controls of the same value.
std::string Reference(unsigned char byte) {
  const char in[1] = {static_cast<char>(byte)};
  wchar_t wide[2] = {};
  const int units = MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, in, 1, wide, 2);
  EXPECT_EQ(units, 1);
  char out[8] = {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, units, out, sizeof out, nullptr, nullptr);
  return std::string(out, bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

std::u16string ReferenceUtf16(unsigned char byte) {
  const char in[1] = {static_cast<char>(byte)};
  wchar_t wide[2] = {};
  const int units = MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, in, 1, wide, 2);
  EXPECT_EQ(units, 1);
  return std::u16string(wide, wide + (units > 0 ? units : 0));
}
#else
// The reference: glibc's CP1252 table. It rejects the five undefined bytes;
// for those the C1 control of the same value is expected.
std::string Reference(unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) {
    return std::string{static_cast<char>(0xC2), static_cast<char>(byte)};
  }
  return std::string(out, sizeof out - outLeft);
}

std::u16string ReferenceUtf16(unsigned char byte) {
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return std::u16string(1, static_cast<char16_t>(byte));
  std::u16string units;
  for (size_t i = 0; i + 1 < sizeof out - outLeft; i += 2) {
    units += static_cast<char16_t>(out[i] | (out[i + 1] << 8));
  }
  return units;
}
#endif

TEST(Cp1252, EveryByteMatchesTheReference) {
  int undefined = 0;
  std::string all;
  std::string expected;
  std::u16string expected16;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string one(1, static_cast<char>(b));
    std::string want = Reference(static_cast<unsigned char>(b));
    EXPECT_EQ(Cp1252ToUtf8(one), want);
    const std::u16string want16 = ReferenceUtf16(static_cast<unsigned char>(b));
    EXPECT_EQ(Cp1252ToUtf16(one), want16);
    expected16 += want16;
    if (b >= 0x80 && want.size() == 2 && static_cast<unsigned char>(want[0]) == 0xC2 &&
        static_cast<unsigned char>(want[1]) == b && b < 0xA0) {
      ++undefined;
    }
    all += one;
    expected += want;
  }
  EXPECT_EQ(undefined, 5);  // 0x81 0x8D 0x8F 0x90 0x9D
  // A whole string, NUL bytes included, converts byte by byte.
  EXPECT_EQ(Cp1252ToUtf8(all), expected);
  EXPECT_EQ(Cp1252ToUtf16(all), expected16);
  EXPECT_EQ(expected16.size(), 256u) << "one UTF-16 unit per byte";
}

TEST(Cp1252, PanelTexts) {
  EXPECT_EQ(Cp1252ToUtf8("Carregar Configura\xE7\xE3o"), "Carregar Configura\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(Cp1252ToUtf8("\x80 5"), "\xE2\x82\xAC 5");
  EXPECT_EQ(Cp1252ToUtf8(""), "");
  EXPECT_EQ(Cp1252ToUtf16("Carregar Configura\xE7\xE3o"), u"Carregar Configura\u00E7\u00E3o");
  EXPECT_EQ(Cp1252ToUtf16("\x80 5"), u"\u20AC 5");
}

// The UTF-8 check refuses what a strict decoder refuses: stray
// continuation bytes, overlong forms, surrogates, code points past U+10FFFF
// and sequences cut short by the end of the text.
TEST(Utf8, SequencesAndTexts) {
  struct Row {
    std::string text;
    size_t firstLength;
    bool valid;
  } rows[] = {
      {"a", 1, true},
      {"\xC3\xA7"
       "a",
       2, true},                       // ç
      {"\xE2\x82\xAC", 3, true},       // €
      {"\xF0\x9F\x98\x80", 4, true},   // U+1F600
      {"\x80", 0, false},              // continuation byte alone
      {"\xC0\xAF", 0, false},          // overlong '/'
      {"\xE0\x80\xAF", 0, false},      // overlong, three bytes
      {"\xED\xA0\x80", 0, false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", 0, false},  // past U+10FFFF
      {"\xE2\x82", 0, false},          // cut short
      {"a\xE2", 1, false},             // valid start, cut-short end
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Utf8SequenceLength(row.text, 0), row.firstLength);
    EXPECT_EQ(IsValidUtf8(row.text), row.valid);
  }
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8(Cp1252ToUtf8(std::string("\x80\x81\xFF\0", 4))));
}

TEST(Utf8, ToCp1252KeepsWhatTheCodePageHas) {
  struct Case {
    const char* utf8;
    const char* cp1252;
  } cases[] = {
      {"The specified module could not be found.", "The specified module could not be found."},
      {"Configura\xC3\xA7\xC3\xA3o", "Configura\xE7\xE3o"},
      {"\xE2\x82\xAC 5 \xE2\x80\x94 \xC5\xB8", "\x80 5 \x97 \x9F"},
      // Cyrillic and CJK are not in the code page; neither are stray bytes.
      {"\xD0\x9C\xD0\xBE\xD0\xB4", "???"},
      {"\xE6\x97\xA5 ok", "? ok"},
      {"a\xFF\x80"
       "b\xC3",
       "a??b?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
  }
  // Every byte of the code page comes back from its UTF-8 form.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Utf8, ToCp1252ExactIsTheInverseOrRefuses) {
  // Every byte value, NUL and the five bytes the code page leaves undefined
  // included, comes back exactly.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string back;
  ASSERT_TRUE(Utf8ToCp1252Exact(Cp1252ToUtf8(all), back));
  EXPECT_EQ(back, all);
  struct Case {
    const char* utf8;
    uint32_t refused;
  } cases[] = {
      {"\xD0\x9C", 0x041C},     // Cyrillic
      {"ok \xC2\x80", 0x0080},  // a C1 control that stands for no byte
      {"\xC2\x9F", 0x009F},     // (0x9F is the code page's Y with diaeresis)
      {"a\xFF", 0xFFFFFFFF},    // not UTF-8
      {"\xC3", 0xFFFFFFFF},     // cut short
  };
  for (const Case& c : cases) {
    uint32_t refused = 0;
    EXPECT_FALSE(Utf8ToCp1252Exact(c.utf8, back, &refused)) << c.utf8;
    EXPECT_EQ(refused, c.refused) << c.utf8;
  }
}

// A path in any script as Windows-1252 bytes that keep every character:
// what the code page has stays its byte, the rest becomes "&#N;", and the
// desktop's conversion reads it back exactly.
TEST(Cp1252Marked, EveryCharacterComesBack) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string marked;
  } cases[] = {
      {"accents stay bytes", u"C:\\C\u00E9lula\\VarnelDLL.dll", "C:\\C\xE9lula\\VarnelDLL.dll"},
      {"Cyrillic as references", u"C\u00E9lula-\u042F\u0447\u0435\u0439\u043A\u0430",
       "C\xE9lula-&#1071;&#1095;&#1077;&#1081;&#1082;&#1072;"},
      {"the code page's own high bytes", u"\u20AC\u201C\u0178", "\x80\x93\x9F"},
      {"a character outside the plane", u"a\U0001F600b", "a&#128512;b"},
      {"an '&' before '#' is marked too", u"R&D &#1071;", "R&D &#38;#1071;"},
      {"a plain '&' stays", u"R&D", "R&D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf16ToCp1252Marked(c.text), c.marked);
    EXPECT_EQ(Cp1252MarkedToUtf16(c.marked), c.text);
  }
  // An unpaired surrogate has no form; it is a '?'.
  EXPECT_EQ(Utf16ToCp1252Marked(std::u16string(1, u'\xD800') + u"x"), "?x");
  // References that the marking never writes are left as they stand: a
  // character the code page has, a surrogate, too many digits, no ';'.
  for (const char* literal : {"&#233;", "&#55296;", "&#00001071;", "&#1071", "&#;", "&#x42F;"}) {
    SCOPED_TRACE(literal);
    EXPECT_EQ(Cp1252MarkedToUtf16(literal), Cp1252ToUtf16(literal));
  }
}

TEST(LabelEscaping, MarkupCharactersAreDoubled) {
  struct Case {
    const char* in;
    bool keepShortcuts;
    const char* out;
  } cases[] = {
      {"user@host", false, "user@@host"},
      {"@@", false, "@@@@"},
      {"@", false, "@@"},
      {"A&B 100%", false, "A&&B 100%"},
      {"&Yes", true, "&Yes"},
      {"a@b&c", true, "a@@b&c"},
      {"Configura\xE7\xE3o @x", false, "Configura\xC3\xA7\xC3\xA3o @@x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiteralLabel(c.in, c.keepShortcuts), c.out) << c.in;
  }
}

}  // namespace
