// The root of every exception the engine raises, and the few general-purpose
// exception classes that the file layer and streams raise by name.
#pragma once

#include <exception>
#include <string>

namespace brindex {

// An exception with a UTF-8 message text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

 private:
  std::string FMessage;
};

// An input/output failure of the file layer (cannot create a directory, cannot cut a file).
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// A failure of a stream: open, create, read, write or lock.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A text could not be converted: a format string that does not fit its arguments,
// a number that does not fit its type.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace brindex
