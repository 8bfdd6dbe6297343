// Text encoding conversions over ICU.
#include "qwText.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <limits>
#include <memory>
#include <mutex>

#include "Exception.h"

namespace brindex {

// Every UTF-16 unit gives at most three UTF-8 bytes, and a surrogate pair gives four bytes for its
// two units, so a buffer of three bytes per unit always suffices. Unpaired surrogates become
// U+FFFD instead of failing.
std::string Utf16ToUtf8(std::u16string_view text) {
  if (text.empty()) return {};
  // The buffer size, three times the length, is passed to ICU as an int32_t, so it must not
  // overflow.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 3)) {
    throw EConvertError("Text too long to convert");
  }
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw EConvertError("Cannot convert text to UTF-8");
  out.resize(static_cast<size_t>(length));
  return out;
}

// UTF-8 never yields more UTF-16 units than it has bytes: one to three bytes give one unit and
// four bytes give two. Invalid sequences become U+FFFD, so a buffer of one unit per byte is
// enough.
std::u16string Utf8ToUtf16(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw EConvertError("Text too long to convert");
  }
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw EConvertError("Cannot convert text from UTF-8");
  out.resize(static_cast<size_t>(length));
  return out;
}

// Widens each char to one UTF-16 unit of the same value, so only 7-bit input keeps its characters.
std::u16string AsciiToUtf16(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

namespace {

// A converter per code page, opened once. ICU converters keep state between calls, so
// every use holds its page's mutex. Both pages are single-byte, stateless and give one
// UTF-16 unit per byte, so reading goes through the table of the 256 characters that the
// converter gives for the bytes one by one: the same result without the lock, which
// every text column of every row read would otherwise take.
struct CodePageConverter {
  std::mutex lock;
  UConverter* converter = nullptr;
  std::array<char16_t, 256> characters{};
  bool byTable = false;
};

// Decodes each byte on its own from a reset converter state. If any byte fails or gives other than
// one unit, the function returns early with byTable still false, and readers use the converter
// instead.
void FillCharacterTable(CodePageConverter& Page) {
  for (int byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    char16_t out[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(Page.converter);
    int32_t length = ucnv_toUChars(Page.converter, out, 4, &in, 1, &status);
    if (U_FAILURE(status) || length != 1) return;  // not one unit per byte: no table
    Page.characters[static_cast<size_t>(byte)] = out[0];
  }
  // Leaves the converter reset, so the first real conversion does not start from the state left by
  // the last probe byte.
  ucnv_resetToUnicode(Page.converter);
  Page.byTable = true;
}

// The first call opens both pages, whichever page it asks for. If opening throws, call_once counts
// the call as not done, so a later call tries again. An unsupported page is only rejected after
// the pages are set up.
CodePageConverter& ConverterFor(int codePage) {
  static CodePageConverter cp1250;
  static CodePageConverter cp1252;
  static std::once_flag opened;
  std::call_once(opened, [] {
    for (auto [entry, name] :
         {std::pair{&cp1250, "windows-1250"}, std::pair{&cp1252, "windows-1252"}}) {
      UErrorCode status = U_ZERO_ERROR;
      entry->converter = ucnv_open(name, &status);
      if (U_FAILURE(status)) throw EConvertError(std::string("Cannot open code page ") + name);
      // '?' replaces characters the page cannot represent when writing to it.
      ucnv_setSubstChars(entry->converter, "?", 1, &status);
      FillCharacterTable(*entry);
    }
  });
  if (codePage == 1250) return cp1250;
  if (codePage == 1252) return cp1252;
  throw EConvertError("Code page " + std::to_string(codePage) + " is not supported");
}

}  // namespace

std::string Utf16ToCodePage(std::u16string_view text, int codePage) {
  if (text.empty()) return {};
  CodePageConverter& page = ConverterFor(codePage);
  std::lock_guard guard(page.lock);
  // These single-byte pages write at most one byte per UTF-16 unit, so a buffer of twice the
  // length plus one leaves headroom.
  std::string out(text.size() * 2 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_fromUChars(page.converter, out.data(), static_cast<int32_t>(out.size()),
                                   text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) throw EConvertError("Cannot convert text to the code page");
  out.resize(static_cast<size_t>(length));
  return out;
}

std::u16string CodePageToUtf16(std::string_view bytes, int codePage) {
  if (bytes.empty()) return {};
  CodePageConverter& page = ConverterFor(codePage);
  // The table is filled inside call_once and never changed afterwards, so it can be read here
  // without the lock.
  if (page.byTable) {
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      out[i] = page.characters[static_cast<unsigned char>(bytes[i])];
    return out;
  }
  std::lock_guard guard(page.lock);
  // This path runs only when the page failed the one-unit-per-byte probe.
  std::u16string out(bytes.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(page.converter, out.data(), static_cast<int32_t>(out.size()),
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) throw EConvertError("Cannot convert text from the code page");
  out.resize(static_cast<size_t>(length));
  return out;
}

namespace {

template <class Mapper>
std::u16string MapCase(std::u16string_view text, const char* locale, Mapper mapper) {
  if (text.empty()) return {};
  // Case mapping can lengthen text (for example, one letter can uppercase to two), so the first
  // try leaves eight units of slack.
  std::u16string out(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = mapper(out.data(), static_cast<int32_t>(out.size()), text.data(),
                            static_cast<int32_t>(text.size()), locale, &status);
    // On overflow ICU reports the length it needs, so the second try uses a buffer of exactly that
    // size. A second failure throws after the loop.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) throw EConvertError("Cannot map letter case");
    out.resize(static_cast<size_t>(length));
    return out;
  }
  throw EConvertError("Cannot map letter case");
}

}  // namespace

std::u16string UpperCase(std::u16string_view text, const char* locale) {
  return MapCase(text, locale, u_strToUpper);
}

std::u16string LowerCase(std::u16string_view text, const char* locale) {
  return MapCase(text, locale, u_strToLower);
}

}  // namespace brindex
