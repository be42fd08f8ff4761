#include "extension/web/StateFolders.h"

#include <system_error>

#include "extension/web/LibraryPath.h"

namespace multisoap {

namespace {
// Made absolute now, so that a later change of working directory cannot move the folder.
void replaceBySetting(std::filesystem::path& folder, const std::filesystem::path& value) {
  if (value.empty()) return;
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

StateFolders StateFolders::from(const std::filesystem::path& libraryPath, const StartupSettings& settings) {
  StateFolders folders = besideLibrary(libraryPath);
  replaceBySetting(folders.cache, settings.cacheFolder);
  replaceBySetting(folders.errorFile, settings.errorFile);
  replaceBySetting(folders.templates, settings.templatesFolder);
  return folders;
}

}  // namespace multisoap
