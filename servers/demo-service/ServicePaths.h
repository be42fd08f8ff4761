// The paths under which the service is published.
#pragma once

#include <array>
#include <string_view>

namespace multisoap::demo {

// Holds the published paths and an exact, case-sensitive lookup over them, so a trailing slash or
// a query string makes a path unknown. Keep the array size equal to the number of entries: a slot
// left over would hold an empty path, which isServicePath would then accept.
inline constexpr std::array<std::string_view, 3> kServicePaths = {
    "/demos/soap/location1/IMyInterface",
    "/demos/soap/location2/subdir1/IMyInterface",
    "/demos/soap/some/other/url/IMyInterface",
};

inline const std::array<std::string_view, 3>& servicePaths() { return kServicePaths; }

inline bool isServicePath(std::string_view path) {
  for (auto servicePath : kServicePaths)
    if (path == servicePath) return true;
  return false;
}

}  // namespace multisoap::demo
