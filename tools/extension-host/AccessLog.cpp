#include "tools/extension-host/AccessLog.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>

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

// Inside the quotes of a field: a quote or a control byte must not end or forge the field.
void appendQuoted(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += "\"-\"";
    return;
  }
  out += '"';
  appendPrintable(out, text, '"');
  out += '"';
}

void appendNumber(std::string& out, unsigned long long value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// "[23/Dec/2026:16:51:14 +0000]" in local time; formatted once a second per thread.
const std::string& timestamp() {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cached;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (now != cachedSecond) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &local);
    cached.assign(text, n);
    cachedSecond = now;
  }
  return cached;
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
  if (pending_.empty() && !writing_) return;
  flushWanted_ = true;
  wake_.notify_one();
  drained_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void AccessLog::request(const AccessRecord& r) {
  // Built in a buffer of this thread's own: a line costs no allocation once the buffer has grown.
  thread_local std::string line;
  thread_local std::string requestLine;
  line.clear();
  requestLine.clear();
  if (r.address.empty()) {
    line += '-';
  } else {
    appendPrintable(line, r.address);
  }
  line += " - - ";
  line += timestamp();
  line += ' ';
  requestLine += r.method;
  requestLine += ' ';
  requestLine += r.path;
  if (!r.protocol.empty()) {
    requestLine += ' ';
    requestLine += r.protocol;
  }
  appendQuoted(line, requestLine);
  line += ' ';
  appendNumber(line, static_cast<unsigned long long>(r.status));
  line += ' ';
  if (r.bytes == 0) {
    line += '-';
  } else {
    appendNumber(line, r.bytes);
  }
  line += ' ';
  appendQuoted(line, r.referer);
  line += ' ';
  appendQuoted(line, r.userAgent);
  line += ' ';
  appendNumber(line, static_cast<unsigned long long>(r.seconds * 1e6 + 0.5));
  line += '\n';
  append(line);
}

void AccessLog::append(const std::string& line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Only the first line of a batch wakes the writer, and a batch grown large: the writer gathers
    // the rest for a moment, so a busy server pays one wake-up and one write per batch, not per line.
    wake = pending_.empty() || (pending_.size() < kEagerBytes && pending_.size() + line.size() >= kEagerBytes);
    pending_ += line;
  }
  if (wake) wake_.notify_one();
}

void AccessLog::writeLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return !pending_.empty() || stopping_; });
    if (pending_.empty()) return;  // stopping, and everything is written
    wake_.wait_for(lock, kGather,
                   [this] { return stopping_ || flushWanted_ || pending_.size() >= kEagerBytes; });
    // The written batch's room becomes the next one's, so that appending lines seldom reallocates.
    batch_.clear();
    batch_.swap(pending_);
    writing_ = true;
    lock.unlock();
    writeAll(batch_);
    lock.lock();
    writing_ = false;
    if (pending_.empty()) {
      flushWanted_ = false;
      drained_.notify_all();
    }
  }
}

}  // namespace multisoap::exthost
