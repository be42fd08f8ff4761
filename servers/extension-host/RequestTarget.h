// The request target as sent ("/multisoap/start?x=1") taken apart for routing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace multisoap::exthost {

struct RequestTarget {
  std::string rawPath;  // as sent, undecoded: what the host's own endpoints are matched against
  std::string path;     // percent-decoded
  std::string query;  // as sent, without "?"
};

// nullopt for a target that is not a path (or absolute URL), or whose path has a bad or NUL escape.
std::optional<RequestTarget> parseRequestTarget(std::string_view raw);

// The part of path below mount ("" for the mount itself, "/start" below it); nullopt outside it.
std::optional<std::string> pathBelowMount(std::string_view path, std::string_view mount);

}  // namespace multisoap::exthost
