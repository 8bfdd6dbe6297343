// Every conversion between text encodings lives here: UTF-16 (the engine's text),
// UTF-8 (messages, OS file names) and the single-byte code pages of tables.
#pragma once

#include <string>
#include <string_view>

namespace brindex {

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// ASCII-only text to UTF-16 (for literals and names known to be ASCII).
std::u16string AsciiToUtf16(std::string_view text);

}  // namespace brindex

namespace brindex {

// Single-byte code pages of tables and container names: 1250 (Central European) and
// 1252 (Western European). Characters a code page lacks become '?'.
std::string Utf16ToCodePage(std::u16string_view text, int codePage);
std::u16string CodePageToUtf16(std::string_view bytes, int codePage);

// The code page of names stored by the system (container entries, file names).
constexpr int kSystemCodePage = 1250;

// Case mapping of UTF-16 text under a locale (an ICU locale id such as "hu"; empty for
// the root locale).
std::u16string UpperCase(std::u16string_view text, const char* locale = "");
std::u16string LowerCase(std::u16string_view text, const char* locale = "");

}  // namespace brindex
