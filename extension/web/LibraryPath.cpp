#include "extension/web/LibraryPath.h"

#include <dlfcn.h>

namespace multisoap {

namespace {
// Any symbol of this object will do; its address names the object to the loader.
void anchor() {}
}  // namespace

std::filesystem::path ownLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(info.dli_fname, error);
  return error ? std::filesystem::path(info.dli_fname) : path;
}

std::filesystem::path errorFilePath(const std::filesystem::path& libraryPath) {
  std::filesystem::path path = libraryPath;
  path.replace_extension(".err");
  return path;
}

}  // namespace multisoap
