// Where the extension keeps what it writes (the Cache folder, the error file) and where it looks for
// the error-page template. By default all of them lie beside the library; an operator whose library
// folder is read-only moves each with one environment setting, read once at start-up.
#pragma once

#include <filesystem>
#include <functional>

namespace multisoap {

struct StateFolders {
  std::filesystem::path library;    // the library's own folder; "Files" always lies here
  std::filesystem::path cache;      // created at start-up, emptied and removed at unload
  std::filesystem::path errorFile;  // start-up failures are appended to it
  std::filesystem::path templates;  // only read: an optional "AppError.html"

  // "Cache", "<library name>.err" and "Templates" beside the library's file.
  static StateFolders besideLibrary(const std::filesystem::path& libraryPath);
};

// The settings' names; each holds a path (a relative one counts from the working directory).
inline constexpr const char* kCacheFolderVariable = "MULTISOAP_CACHE_FOLDER";
inline constexpr const char* kErrorFileVariable = "MULTISOAP_ERROR_FILE";
inline constexpr const char* kTemplatesFolderVariable = "MULTISOAP_TEMPLATES_FOLDER";

// Returns a setting's value, or null when it is not set.
using SettingLookup = std::function<const char*(const char* name)>;

// The folders beside the library, each replaced by its setting where that is set and not empty.
StateFolders readStateFolders(const std::filesystem::path& libraryPath, const SettingLookup& lookup);
// The same from the process environment.
StateFolders stateFoldersFromEnvironment(const std::filesystem::path& libraryPath);

}  // namespace multisoap
