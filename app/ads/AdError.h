// The error that the advertisement server layer raises: a failed connect, query, filter or
// update, with the driver's or the layer's message (UTF-8).
#pragma once

#include <QString>
#include <stdexcept>

namespace lapora {

class EAdError : public std::runtime_error {
 public:
  explicit EAdError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace lapora
