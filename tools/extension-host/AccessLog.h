// One line per request on standard output, after the listening line. The thread that finds nobody
// writing writes, taking along what others appended meanwhile, so requests never queue on the output.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace multisoap::exthost {

class AccessLog {
 public:
  // "listening on http://ADDR:PORT"; written before this returns, as callers wait for it.
  void listening(const std::string& url);
  // Returns once everything appended so far is written.
  void flush();
  // "ADDR METHOD PATH STATUS BYTES MSms", then the extension's note if it left one.
  void request(std::string_view address, std::string_view method, std::string_view path, int status,
               std::size_t bytes, double milliseconds, std::string_view note = {});

 private:
  void append(const std::string& line);

  std::mutex mutex_;  // guards pending_ and writing_; never held while writing
  std::condition_variable drained_;
  std::string pending_;
  bool writing_ = false;
};

}  // namespace multisoap::exthost
