// Text encodings shared by the panel, the simulated cell and the tools: the
// system's texts are Windows-1252 bytes; displays, SVG and JSON want UTF-8,
// the Windows W functions UTF-16.
// One conversion for all of them, so that every byte reads the same
// everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point of a Windows-1252 byte. The five bytes that the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control
// of the same value.
uint32_t Cp1252CodePoint(unsigned char byte);

// Windows-1252 bytes to UTF-8, every byte value (NUL included) converted.
std::string Cp1252ToUtf8(std::string_view bytes);

// Windows-1252 bytes to UTF-16, one unit per byte (every code point of the
// code page is in the Basic Multilingual Plane), NUL included.
std::u16string Cp1252ToUtf16(std::string_view bytes);

// UTF-8 to Windows-1252 bytes: each character the code page has becomes its
// byte, every other character and every byte that is not part of a valid
// UTF-8 sequence becomes '?'. For the system's own texts (an error
// message) that are written beside the panel's.
std::string Utf8ToCp1252(std::string_view text);

// UTF-8 back to the Windows-1252 bytes it was converted from: the inverse of
// Cp1252ToUtf8 (the five undefined bytes come back from their C1 controls).
// False when the text is not valid UTF-8 or holds a character the code page
// does not have; *refused, when given, is then that character's code point
// (0xFFFFFFFF for bytes that are not UTF-8) and out is unspecified.
bool Utf8ToCp1252Exact(std::string_view text, std::string& out, uint32_t* refused = nullptr);

// Appends the UTF-8 form of a code point (at most U+10FFFF; larger values
// and surrogates are written as U+FFFD).
void AppendUtf8(std::string& out, uint32_t codePoint);

// Length of the valid UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a
// surrogate, a sequence cut short by the end of the text).
size_t Utf8SequenceLength(std::string_view text, size_t i);

// Whether the whole text is a sequence of valid UTF-8 sequences.
bool IsValidUtf8(std::string_view text);

// A system text in UTF-16 (a file's path from a W function) as Windows-1252
// bytes that keep every character: a character the code page has becomes
// its byte; any other becomes the numeric reference "&#N;" (N its code
// point in decimal), and an '&' that is followed by '#' becomes "&#38;", so
// that the text reads back exactly (Cp1252MarkedToUtf16). An unpaired
// surrogate becomes '?'. For a path shown to the operator and kept in the
// trace on a PC whose names are in any script.
std::string Utf16ToCp1252Marked(std::u16string_view text);

// Windows-1252 bytes to UTF-16 as Cp1252ToUtf16, except that a reference
// "&#N;" that Utf16ToCp1252Marked writes (N the code point of a character
// the code page lacks, or 38) becomes that character. Any other "&#...;"
// stays as it stands.
std::u16string Cp1252MarkedToUtf16(std::string_view bytes);
