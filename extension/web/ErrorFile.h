// The error file beside the library: one line per start-up failure, existing content kept.
#pragma once

#include <filesystem>
#include <string_view>

namespace multisoap {

class ErrorFile {
 public:
  explicit ErrorFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  // Appends "Error: " + message + CR LF, creating the file when missing. Returns false when the
  // file cannot be written: there is nowhere else to report a start-up failure.
  bool append(std::string_view message) const noexcept;

 private:
  std::filesystem::path path_;
};

}  // namespace multisoap
