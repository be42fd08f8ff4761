// Where the extension keeps what it writes (the Cache folder, the error file) and where it looks for
// the error-page template. By default all of them lie beside the library; an operator whose library
// folder is read-only moves each with one start-up setting (StartupSettings).
#pragma once

#include <filesystem>

#include "extension/web/StartupSettings.h"

namespace multisoap {

struct StateFolders {
  std::filesystem::path library;    // the library's own folder; "Files" always lies here
  std::filesystem::path cache;      // created at start-up, emptied and removed at unload
  std::filesystem::path errorFile;  // start-up failures are appended to it
  std::filesystem::path templates;  // only read: an optional "AppError.html"

  // "Cache", "<library name>.err" and "Templates" beside the library's file.
  static StateFolders besideLibrary(const std::filesystem::path& libraryPath);
  // The folders beside the library, each replaced by its setting where that is set and not empty
  // (a relative path counts from the working directory).
  static StateFolders from(const std::filesystem::path& libraryPath, const StartupSettings& settings);
};

}  // namespace multisoap
