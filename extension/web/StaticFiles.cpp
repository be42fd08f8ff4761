/*
 * Checks a requested name as text, then walks to the file one directory at a time. Each step opens
 * relative to a directory already held open, so a folder exchanged for a link meanwhile cannot
 * redirect the walk. A bad name and a failed open give the same nullopt. On success the caller
 * gets the open descriptor, its size and a type judged by the extension alone.
 */
#include "extension/web/StaticFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "text/AsciiCase.h"
#include "text/PercentDecoding.h"

namespace multisoap {

namespace {

// A name is looked at as the server decoded it; whatever is still percent-encoded might be decoded
// once more by someone, so encoded separators, dots and NUL are refused outright.
bool hasEncodedSeparator(std::string_view name) {
  // The bound leaves room for two digits after the percent sign, so a trailing "%2" passes as
  // plain text. "%2F" gives 2 * 16 + 15 = 47, the slash, and is refused; "%252e" is refused at its
  // "%25", which stands for another percent sign.
  for (std::size_t i = 0; i + 2 < name.size(); ++i) {
    if (name[i] != '%') continue;
    const int high = hexDigitValue(name[i + 1]);
    const int low = hexDigitValue(name[i + 2]);
    if (high < 0 || low < 0) continue;
    const int c = high * 16 + low;
    if (c == '/' || c == '\\' || c == '\0' || c == '.' || c == '%') return true;
  }
  return false;
}

// Empty parts are kept so that the caller can refuse them: "a//b" gives "a", "", "b", and "a/"
// gives "a", "". The views point into name and must not outlive it.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('/', start);
    parts.push_back(name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<StaticFile> openStaticFile(const std::filesystem::path& folder, std::string_view name,
                                         bool allowSubFolders) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  // The system calls end a name at NUL, so "a.html", NUL, ".png" would open "a.html" while its
  // type was taken from ".png".
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (hasEncodedSeparator(name)) return std::nullopt;
  const std::vector<std::string_view> parts = components(name);
  if (parts.size() > 1 && !allowSubFolders) return std::nullopt;
  // Whole components are compared, so a name such as "a..b" passes.
  for (std::string_view part : parts) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }

  // No O_NOFOLLOW here: the folder itself may be a link, only the parts below it may not.
  UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return std::nullopt;
  // Stops before the last part, which is the file; a name without a slash skips the loop.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string part(parts[i]);
    UniqueFd next(::openat(directory.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::nullopt;
    directory = std::move(next);
  }
  // O_NOFOLLOW refuses a link as the last component; O_NONBLOCK keeps a FIFO from blocking the open.
  const std::string last(parts.back());
  UniqueFd file(::openat(directory.get(), last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::nullopt;
  // Asks the open descriptor, not the name, so type and size belong to the very file returned. A
  // directory can be opened read-only as well and is turned away here.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Non-blocking mode served the open only; clearing that one bit keeps the other flags.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return StaticFile{std::move(file), static_cast<std::uint64_t>(info.st_size), contentTypeFor(last)};
}

std::string contentTypeFor(std::string_view fileName) {
  struct Type {
    const char* extension;
    const char* contentType;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"js", "application/javascript; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"}, {"xml", "text/xml; charset=utf-8"},
      {"json", "application/json"},         {"png", "image/png"},
      {"gif", "image/gif"},                 {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},               {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},             {"pdf", "application/pdf"},
  };
  // The last dot decides and case does not matter: "a.min.JS" is matched as "js". With no dot, or
  // nothing after it, the general binary type below applies.
  const std::size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = fileName.substr(dot + 1);
    for (const Type& type : kTypes) {
      if (equalsIgnoringCase(extension, type.extension)) return type.contentType;
    }
  }
  return "application/octet-stream";
}

}  // namespace multisoap
