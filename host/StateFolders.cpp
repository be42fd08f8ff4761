#include "host/StateFolders.h"

#include <cstdlib>
#include <system_error>

#include "host/LibraryPath.h"

namespace multisoap {

namespace {
// Made absolute now, so that a later change of working directory cannot move the folder.
void replaceBySetting(std::filesystem::path& folder, const char* value) {
  if (value == nullptr || *value == '\0') return;
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(value, ec);
  path = ec ? std::filesystem::path(value) : path.lexically_normal();
  // "/var/lib/multisoap/Cache/" names the same folder as its form without the slash.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  folder = std::move(path);
}
}  // namespace

StateFolders StateFolders::besideLibrary(const std::filesystem::path& libraryPath) {
  const std::filesystem::path folder = libraryPath.parent_path();
  return {folder, folder / "Cache", errorFilePath(libraryPath), folder / "Templates"};
}

StateFolders readStateFolders(const std::filesystem::path& libraryPath, const SettingLookup& lookup) {
  StateFolders folders = StateFolders::besideLibrary(libraryPath);
  replaceBySetting(folders.cache, lookup(kCacheFolderVariable));
  replaceBySetting(folders.errorFile, lookup(kErrorFileVariable));
  replaceBySetting(folders.templates, lookup(kTemplatesFolderVariable));
  return folders;
}

StateFolders stateFoldersFromEnvironment(const std::filesystem::path& libraryPath) {
  return readStateFolders(libraryPath, [](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace multisoap
