// The base of every failure that carries a message to the user.
#pragma once

#include <exception>
#include <string>

namespace multisoap {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace multisoap
