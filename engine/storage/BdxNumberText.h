// Number-to-text and text-to-number conversions of the value types, independent of the
// platform's locale ('.' is always the decimal separator).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindex {

// General format with up to 15 significant digits: 0.1, 2.5, 1E20, 1.5E-7.
std::string FloatToText(double Value);
// The query layer's form: a whole number without decimals; otherwise fixed notation with
// 15 - (digits before the point) decimals, trailing zeros removed.
std::string FloatToSqlText(double Value);

// Parsers; false when the whole text (surrounding spaces allowed) is not a number.
bool TextToFloat(std::string_view Text, double& Value);
bool TextToInt64(std::string_view Text, int64_t& Value);

}  // namespace brindex
