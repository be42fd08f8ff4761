// The framework's own files that pages refer to through the extension: page script, images, icon.
// Read once at start-up; served from memory afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace multisoap {

struct BuiltInFile {
  std::string contentType;
  std::string bytes;
};

class BuiltInFiles {
 public:
  // Copies every file the library carries into memory.
  static BuiltInFiles load();

  // By internal name ("JS/multisoap.js", "GFX/tp.gif", "FAVICON.ICO"), letter case ignored;
  // nullptr when there is no such file.
  const BuiltInFile* find(std::string_view internalName) const;
  std::size_t size() const { return files_.size(); }

 private:
  struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::map<std::string, BuiltInFile, CaseInsensitiveLess> files_;
};

}  // namespace multisoap
