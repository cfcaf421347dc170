#pragma once
// The one exception type of the host side, and the helper that formats and throws it.
#include <exception>
#include <format>
#include <string>
#include <utility>

namespace mvale {

struct Failure : std::exception {
  explicit Failure(const std::string& message) : message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Formats with std::format (the format string is checked at compile time) and throws.
template <typename... Args>
[[noreturn]] void fail(std::format_string<Args...> format, Args&&... args) {
  throw Failure(std::format(format, std::forward<Args>(args)...));
}

}  // namespace mvale
