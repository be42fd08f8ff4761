// One line per request on standard output, after the listening line. Request threads only append;
// one writer thread writes whatever has gathered, so no request waits for the output and a busy
// server writes many lines at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace multisoap::exthost {

class AccessLog {
 public:
  AccessLog();
  // Writes what is still pending, then stops the writer.
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // "listening on http://ADDR:PORT"; written before this returns, as callers wait for it.
  void listening(const std::string& url);
  // Returns once everything appended so far is written.
  void flush();
  // "ADDR METHOD PATH STATUS BYTES MSms", then the extension's note if it left one.
  void request(std::string_view address, std::string_view method, std::string_view path, int status,
               std::size_t bytes, double milliseconds, std::string_view note = {});

 private:
  void append(const std::string& line);
  void writeLoop();

  std::mutex mutex_;  // guards pending_, writing_ and stopping_; never held while writing
  std::condition_variable wake_;     // the writer waits for lines or the stop
  std::condition_variable drained_;  // flush() waits for the writer
  std::string pending_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;  // last: starts once everything it uses exists
};

}  // namespace multisoap::exthost
