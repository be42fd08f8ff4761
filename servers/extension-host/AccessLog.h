// One line per request on standard output, and nothing else there, in the Combined Log Format with
// the time taken in microseconds as a last field, so that log tools read it as it is:
//   127.0.0.1 - - [23/Dec/2026:16:51:14 +0000] "GET /multisoap/start HTTP/1.1" 200 2817 "-" "Mozilla/5.0 ..." 1834
// The query string stays out of the line: it can carry what the user typed. Request threads only append;
// one writer thread formats and writes whatever has gathered, so no request waits for the output and
// a busy server writes many lines at once. A line goes out at most kGather after its request ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace multisoap::exthost {

struct AccessRecord {
  std::string_view address;
  std::string_view method;
  std::string_view path;      // without the query
  std::string_view protocol;  // "HTTP/1.1"
  int status = 0;
  std::size_t bytes = 0;      // of the body
  std::string_view referer;
  std::string_view userAgent;
  double seconds = 0;
};

class AccessLog {
 public:
  AccessLog();
  // Writes what is still pending, then stops the writer.
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Returns once everything appended so far is written.
  void flush();
  void request(const AccessRecord& record);

 private:
  static constexpr auto kGather = std::chrono::milliseconds(10);
  static constexpr std::size_t kEagerBytes = 64 * 1024;  // a batch this large is written at once

  void writeLoop();

  std::mutex mutex_;  // guards pending_, writing_, flushWanted_ and stopping_; never held while writing
  std::condition_variable wake_;     // the writer waits for lines or the stop
  std::condition_variable drained_;  // flush() waits for the writer
  std::string pending_;  // entries not yet taken by the writer (AccessLog.cpp: their fields)
  std::string batch_;    // the writer's: the entries it is writing, swapped with pending_ under mutex_
  std::string lines_;    // the writer's: those entries as lines
  bool writing_ = false;
  bool flushWanted_ = false;  // flush() waits: write without gathering
  bool stopping_ = false;
  std::thread writer_;  // last: starts once everything it uses exists
};

}  // namespace multisoap::exthost
