/*
 * Appends one start-up failure line to a file through plain POSIX calls, reporting trouble only by
 * its return value.
 */
#include "extension/web/ErrorFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "extension/web/HostErrors.h"

namespace multisoap {

bool ErrorFile::append(std::string_view message) const noexcept {
  // Building the line may throw, and an exception leaving a noexcept function would end the
  // process.
  try {
    const std::string line = host_errors::errorFileLine(message);
    // O_APPEND so that two libraries failing at once cannot interleave inside a line.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t written = 0;
    bool ok = true;
    // write() may take only part of the line, so each round continues after the bytes already
    // written.
    while (written < line.size()) {
      const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    // close() comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = (::close(fd) == 0) && ok;
    return ok;
  } catch (...) {
    return false;
  }
}

}  // namespace multisoap
