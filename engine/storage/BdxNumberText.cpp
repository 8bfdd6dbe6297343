// Number text forms with a fixed '.' separator.
#include "BdxNumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace brindex {

namespace {

// Removes only ASCII spaces from each end; tabs and other whitespace stay and make the parse fail.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Shared by both formatters so that infinities and NaN are spelled the same way; NaN is tested
// first, so a negative NaN still gives "NAN".
std::string NonFinite(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

}  // namespace

std::string FloatToText(double Value) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  char buffer[64];
  // %.15G picks plain or exponent notation and drops trailing zeros, so 1e20 prints as "1E+20".
  std::snprintf(buffer, sizeof buffer, "%.15G", Value);
  std::string text = buffer;
  // "1E+20" -> "1E20", "1.5E-07" -> "1.5E-7".
  size_t e = text.find('E');
  if (e == text.npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign = exponent[0] == '-' ? "-" : "";
  size_t digits = exponent.find_first_not_of("+-0");
  // Worked example: "1.5E-07" gives the exponent "-07", sign "-", and its first digit that is not
  // a sign or zero is "7", so the result is "1.5E-7"; an all-zero exponent becomes "0".
  return mantissa + "E" + sign + (digits == exponent.npos ? "0" : exponent.substr(digits));
}

std::string FloatToSqlText(double Value) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  // 400 bytes because %.0f of a value near DBL_MAX prints 309 digits.
  char buffer[400];
  if (Value == std::trunc(Value)) {
    std::snprintf(buffer, sizeof buffer, "%.0f", Value);
    return buffer;
  }
  double whole = std::fabs(std::trunc(Value));
  // For 123.456, whole is 123 and floor(log10) is 2, so there are 3 digits and 12 decimals; values
  // below 1 count as one digit.
  int digitsBefore = whole < 1 ? 1 : static_cast<int>(std::floor(std::log10(whole))) + 1;
  int decimals = 15 - digitsBefore;
  // Beyond 15 whole digits, the value is printed rounded with no decimals.
  if (decimals < 0) decimals = 0;
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, Value);
  std::string text = buffer;
  // Zeros are trimmed only after a point, so the zeros of a whole part are kept: "2.500" becomes
  // "2.5" and "3.000" becomes "3".
  if (text.find('.') != text.npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  // A small negative value such as -1e-20 rounds to all zeros and trims to "-0".
  if (text == "-0") text = "0";
  return text;
}

bool TextToFloat(std::string_view Text, double& Value) {
  Text = Trim(Text);
  // std::from_chars takes a leading '-' but not '+', so a '+' is dropped first.
  if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
  if (Text.empty()) return false;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // The whole trimmed text must be consumed; from_chars accepts "inf" and "nan", which the
  // finiteness test rejects.
  return error == std::errc() && end == Text.data() + Text.size() && std::isfinite(Value);
}

bool TextToInt64(std::string_view Text, int64_t& Value) {
  Text = Trim(Text);
  if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
  if (Text.empty()) return false;
  auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  // Text like "1.5" stops at the point and fails the end test; values beyond the int64 range give
  // result_out_of_range.
  return error == std::errc() && end == Text.data() + Text.size();
}

}  // namespace brindex
