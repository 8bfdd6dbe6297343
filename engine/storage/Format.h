// printf-style formatting of message texts: %s, %d and their relatives, with a
// failure that callers can catch (a message must never fail the error path).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace brindex {

// One argument of a format: an integer, a floating value or a UTF-8 text.
class FormatArg {
 public:
  using Value = std::variant<int64_t, double, std::string>;

  FormatArg(int value) : FValue(int64_t{value}) {}
  FormatArg(unsigned value) : FValue(int64_t{value}) {}
  FormatArg(long value) : FValue(int64_t{value}) {}
  FormatArg(unsigned long value) : FValue(static_cast<int64_t>(value)) {}
  FormatArg(long long value) : FValue(int64_t{value}) {}
  FormatArg(double value) : FValue(value) {}
  FormatArg(const char* value) : FValue(std::string(value)) {}
  FormatArg(std::string value) : FValue(std::move(value)) {}
  FormatArg(std::string_view value) : FValue(std::string(value)) {}
  FormatArg(const std::u16string& value);  // converted to UTF-8

  const Value& Get() const { return FValue; }

 private:
  Value FValue;
};

// The argument list of a message: written as {a, b, c}, or a single argument.
class FormatArgs {
 public:
  FormatArgs() = default;
  FormatArgs(std::initializer_list<FormatArg> args) : FArgs(args) {}
  template <class T>
  requires std::is_constructible_v<FormatArg, const T&> FormatArgs(const T& single)
      : FArgs{FormatArg(single)} {}

  const std::vector<FormatArg>& Items() const { return FArgs; }
  void Add(FormatArg arg) { FArgs.push_back(std::move(arg)); }

 private:
  std::vector<FormatArg> FArgs;
};

// Formats `format` with `args`. Directives: %[index:][-][width][.precision]type with the
// types d, u, x, X, s, f, g, e, n, and %% for a percent sign. Raises EConvertError when
// an argument is missing, has the wrong kind for its directive, or a directive is malformed.
std::string Format(std::string_view format, const FormatArgs& args);

}  // namespace brindex
