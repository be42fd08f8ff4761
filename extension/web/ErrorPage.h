// The page by which failures that end a request are answered.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace multisoap {

class ErrorPage {
 public:
  // templateFolder: where an optional "AppError.html" is looked for, with the placeholders
  // kDescriptionPlaceholder and kMessagePlaceholder.
  ErrorPage(std::string description, std::filesystem::path templateFolder);

  static constexpr std::string_view kDescriptionPlaceholder = "{%APPLICATION%}";
  static constexpr std::string_view kMessagePlaceholder = "{%MESSAGE%}";

  // A whole HTML document; description and message HTML-escaped.
  std::string render(std::string_view message) const;

 private:
  std::string description_;
  std::filesystem::path templateFolder_;
};

}  // namespace multisoap
