#include "tools/extension-host/AccessLog.h"

#include <unistd.h>

#include <cerrno>

#include "tools/extension-host/ExtensionHostErrors.h"

namespace multisoap::exthost {
namespace {

void writeAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads the log any more; serving goes on
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

AccessLog::AccessLog() : writer_([this] { writeLoop(); }) {}

AccessLog::~AccessLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void AccessLog::listening(const std::string& url) {
  append("listening on " + url + "\n");
  flush();
}

void AccessLog::flush() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void AccessLog::request(std::string_view address, std::string_view method, std::string_view path, int status,
                        std::size_t bytes, double milliseconds, std::string_view note) {
  auto tenths = static_cast<long long>(milliseconds * 10 + 0.5);
  append(printable(address) + " " + printable(method) + " " + printable(path) + " " + std::to_string(status) +
         " " + std::to_string(bytes) + " " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
         "ms" + (note.empty() ? std::string() : " " + printable(note)) + "\n");
}

void AccessLog::append(const std::string& line) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = pending_.empty();
    pending_ += line;
  }
  // A writer busy with a batch looks for more before it sleeps again.
  if (wasEmpty) wake_.notify_one();
}

void AccessLog::writeLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return !pending_.empty() || stopping_; });
    if (pending_.empty()) return;  // stopping, and everything is written
    std::string batch;
    batch.swap(pending_);
    writing_ = true;
    lock.unlock();
    writeAll(batch);
    lock.lock();
    writing_ = false;
    if (pending_.empty()) drained_.notify_all();
  }
}

}  // namespace multisoap::exthost
