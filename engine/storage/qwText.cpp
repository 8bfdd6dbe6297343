// Text encoding conversions over ICU.
#include "qwText.h"

#include <unicode/ustring.h>

#include <limits>

#include "Exception.h"

namespace brindex {

std::string Utf16ToUtf8(std::u16string_view text) {
  if (text.empty()) return {};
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

std::u16string AsciiToUtf16(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace brindex
