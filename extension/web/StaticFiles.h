// Static files from one folder (the "Files" folder or the cache folder). A name that would leave the
// folder is treated as missing and nothing is opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "extension/web/UniqueFd.h"

namespace multisoap {

struct StaticFile {
  UniqueFd file;
  std::uint64_t size = 0;
  std::string contentType;
};

// Opens the regular file that name denotes inside folder. nullopt for a missing file and for every
// name that could leave the folder: "." or "..", an absolute path, an encoded slash or backslash,
// a backslash, NUL, a symbolic link anywhere on the way, a sub-folder unless allowSubFolders.
std::optional<StaticFile> openStaticFile(const std::filesystem::path& folder, std::string_view name,
                                         bool allowSubFolders);

// The content type that a file name's extension suggests.
std::string contentTypeFor(std::string_view fileName);

}  // namespace multisoap
