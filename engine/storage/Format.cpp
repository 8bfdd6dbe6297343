// printf-style message formatting with Delphi-compatible directives.
#include "Format.h"

#include <cstdarg>
#include <cstdio>

#include "Exception.h"
#include "qwText.h"

namespace brindex {

// The text is converted to UTF-8 once, here, so the %s directive sees only std::string.
FormatArg::FormatArg(const std::u16string& value) : FValue(Utf16ToUtf8(value)) {}

namespace {

[[noreturn]] void Fail(std::string_view format) {
  // The whole format text goes into the message, not just the failing directive.
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// vsnprintf into a string of the size it needs.
__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
  // The first call with a null buffer measures the output, and the second writes it. A va_list can
  // be consumed only once, so the measuring call uses a copy.
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative size from vsnprintf gives an empty string.
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // out.size() + 1 leaves room for the terminating null that std::string keeps past its data.
  if (size > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

// Reads a run of decimal digits at `pos`; returns -1 when there is none.
int ReadNumber(std::string_view text, size_t& pos) {
  // With no digit, pos is left unchanged and -1 is returned.
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return -1;
  int value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    // Values above 100000 are rejected, which keeps value from overflowing int.
    if (value > 100000) return -1;
    ++pos;
  }
  return value;
}

// Inserts thousands separators into the integer part of a fixed-point text.
std::string GroupThousands(const std::string& text) {
  // For example, "-1234567.50" becomes "-1,234,567.50". Commas follow the digits that have 6 and 3
  // digits left before the point.
  size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
  size_t end = text.find('.');
  if (end == std::string::npos) end = text.size();
  std::string out = text.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out += text[i];
    size_t remaining = end - i - 1;
    if (remaining > 0 && remaining % 3 == 0) out += ',';
  }
  return out + text.substr(end);
}

std::string FormatOne(char type, int precision, const FormatArg::Value& value,
                      std::string_view format) {
  switch (type) {
    case 'd':
    case 'u':
    case 'x':
    case 'X': {
      const int64_t* number = std::get_if<int64_t>(&value);
      if (!number) Fail(format);
      if (type == 'd') {
        // The precision pads the digits with zeros; the sign goes before them.
        return Printf("%.*lld", precision < 0 ? 1 : precision, static_cast<long long>(*number));
      }
      if (type == 'u') {
        // The argument is cut to 32 bits, so -1 prints as 4294967295.
        return Printf("%.*llu", precision < 0 ? 1 : precision,
                      static_cast<unsigned long long>(static_cast<uint32_t>(*number)));
      }
      // Hex keeps all 64 bits, so -1 prints as ffffffffffffffff.
      return Printf(type == 'x' ? "%.*llx" : "%.*llX", precision < 0 ? 1 : precision,
                    static_cast<unsigned long long>(*number));
    }
    case 'f':
    case 'g':
    case 'e':
    case 'n': {
      double number;
      if (const double* real = std::get_if<double>(&value)) {
        number = *real;
      } else if (const int64_t* integer = std::get_if<int64_t>(&value)) {
        number = static_cast<double>(*integer);
      } else {
        Fail(format);
      }
      // The default precision is 15 for g and e, and 2 for f and n. Integer arguments are also
      // accepted by these directives.
      if (type == 'g') return Printf("%.*g", precision < 0 ? 15 : precision, number);
      if (type == 'e') return Printf("%.*E", precision < 0 ? 15 : precision, number);
      std::string fixed = Printf("%.*f", precision < 0 ? 2 : precision, number);
      return type == 'n' ? GroupThousands(fixed) : fixed;
    }
    case 's': {
      const std::string* text = std::get_if<std::string>(&value);
      if (!text) Fail(format);
      // For example, %.3s with "abcdef" gives "abc".
      if (precision >= 0 && static_cast<size_t>(precision) < text->size()) {
        return text->substr(0, precision);
      }
      return *text;
    }
    default:
      Fail(format);
  }
}

}  // namespace

std::string Format(std::string_view format, const FormatArgs& args) {
  const std::vector<FormatArg>& items = args.Items();
  std::string out;
  // Arguments are taken in order. An index: prefix moves the position, and later directives
  // continue from there, so "%1:s %s" uses arguments 1 and 2.
  size_t nextArg = 0;
  size_t pos = 0;
  while (pos < format.size()) {
    char c = format[pos++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (pos >= format.size()) Fail(format);
    if (format[pos] == '%') {
      out += '%';
      ++pos;
      continue;
    }
    // %[index:][-][width][.precision]type
    size_t save = pos;
    int index = ReadNumber(format, pos);
    if (index >= 0 && pos < format.size() && format[pos] == ':') {
      nextArg = static_cast<size_t>(index);
      ++pos;
    } else {
      // Digits not followed by ':' are the width, so they are read again.
      pos = save;
    }
    bool leftAlign = false;
    if (pos < format.size() && format[pos] == '-') {
      leftAlign = true;
      ++pos;
    }
    int width = ReadNumber(format, pos);
    int precision = -1;
    if (pos < format.size() && format[pos] == '.') {
      ++pos;
      precision = ReadNumber(format, pos);
      if (precision < 0) Fail(format);
    }
    if (pos >= format.size()) Fail(format);
    char type = static_cast<char>(format[pos++]);
    // Upper-case types are folded to lower case, except X, which keeps upper-case hex digits.
    if (type >= 'A' && type <= 'Z' && type != 'X') type = static_cast<char>(type - 'A' + 'a');
    if (nextArg >= items.size()) Fail(format);
    std::string piece = FormatOne(type, precision, items[nextArg++].Get(), format);
    // Width pads with spaces and never cuts. For example, %5d with 42 gives "   42", and %-5d puts
    // the spaces after it.
    if (width > 0 && piece.size() < static_cast<size_t>(width)) {
      std::string padding(width - piece.size(), ' ');
      piece = leftAlign ? piece + padding : padding + piece;
    }
    out += piece;
  }
  return out;
}

}  // namespace brindex
