/*
 * Holds the framework's fixed files in a map filled once by load() and answers lookups from it
 * without touching the disk. The pointer find() returns points into that map, so it stays valid
 * only as long as the object does.
 */
#include "extension/web/BuiltInFiles.h"

#include "extension/controls/PageScript.h"
#include "text/AsciiCase.h"

namespace multisoap {

namespace embedded {
// Generated from the files in host/builtin/.
std::string_view builtin_favicon_ico();
std::string_view builtin_tp_gif();
}  // namespace embedded

BuiltInFiles BuiltInFiles::load() {
  BuiltInFiles files;
  files.files_.emplace("JS/" + std::string(kPageScriptName),
                       BuiltInFile{"application/javascript; charset=utf-8", std::string(pageScript())});
  files.files_.emplace("GFX/tp.gif", BuiltInFile{"image/gif", std::string(embedded::builtin_tp_gif())});
  files.files_.emplace("FAVICON.ICO", BuiltInFile{"image/x-icon", std::string(embedded::builtin_favicon_ico())});
  return files;
}

const BuiltInFile* BuiltInFiles::find(std::string_view internalName) const {
  const auto it = files_.find(internalName);
  return it == files_.end() ? nullptr : &it->second;
}

// Also decides which names are duplicates: "GFX/TP.GIF" and "gfx/tp.gif" are one key.
bool BuiltInFiles::CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return lessIgnoringCase(a, b);
}

}  // namespace multisoap
