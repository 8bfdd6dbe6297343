// The framework's database error and the formatting of its messages. Every failure of a
// dataset, field, parameter or connection is raised as EDatabaseError (or a subclass).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace dbframework {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& Message) : std::runtime_error(Message) {}
};

namespace detail {
inline const char* FormatArg(const std::string& Value) {
  return Value.c_str();
}
inline const char* FormatArg(const char* Value) {
  return Value ? Value : "";
}
template <typename T>
requires std::is_arithmetic_v<T> T FormatArg(T Value) {
  return Value;
}
}  // namespace detail

// printf-style formatting of a message ("%s" takes std::string or const char*, "%d" int);
// formatting never fails.
template <typename... Args>
std::string Format(const char* Pattern, const Args&... Arguments) {
  if constexpr (sizeof...(Args) == 0) {
    return Pattern;
  } else {
    int length = std::snprintf(nullptr, 0, Pattern, detail::FormatArg(Arguments)...);
    if (length < 0) return Pattern;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), Pattern, detail::FormatArg(Arguments)...);
    text.resize(static_cast<size_t>(length));
    return text;
  }
}

// Ends an operation silently (an error event answered daAbort); controls ignore it.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

class TComponent;

// Raises EDatabaseError; with a named component the message is prefixed "Name: ".
[[noreturn]] void DatabaseError(const std::string& Message, const TComponent* Component = nullptr);

template <typename... Args>
[[noreturn]] void DatabaseErrorFmt(const char* Pattern, const Args&... Arguments) {
  DatabaseError(Format(Pattern, Arguments...));
}

// The framework's own message texts.
namespace msg {
inline constexpr const char* DataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* DataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* DataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* NotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* DataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
inline constexpr const char* FieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* FieldRequired = "Field '%s' must have a value";
inline constexpr const char* FieldTypeMismatch = "Type mismatch for field '%s'";
inline constexpr const char* FieldAccess = "Cannot access field '%s' as type %s";
inline constexpr const char* InvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* InvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* InvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* DuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* ParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* RecordNotFound = "Record not found";
inline constexpr const char* BookmarkNotFound = "Bookmark not found for dataset";
inline constexpr const char* CircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* NotBrowsing = "Dataset not in browse mode";
inline constexpr const char* ConnectionNameMissing = "Missing connection or database name";
}  // namespace msg

}  // namespace dbframework
