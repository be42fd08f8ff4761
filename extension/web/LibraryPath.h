// Where the extension library itself lies, as the loader reports it (not the web server's program).
#pragma once

#include <filesystem>

namespace multisoap {

// The file of the loaded object that contains this code; empty when the loader cannot say.
std::filesystem::path ownLibraryPath();

// The error file: the library's own file with its extension replaced by ".err".
std::filesystem::path errorFilePath(const std::filesystem::path& libraryPath);

}  // namespace multisoap
