#include "servers/extension-host/AccessLog.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "servers/extension-host/ExtensionHostErrors.h"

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

// "[23/Dec/2026:16:51:14 +0000]" in local time; formatted once a second.
const std::string& timestamp(std::time_t at) {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cached;
  if (at != cachedSecond) {
    std::tm local{};
    localtime_r(&at, &local);
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &local);
    cached.assign(text, n);
    cachedSecond = at;
  }
  return cached;
}

// What waits for the writer: each request's fields as they came, each text with its length before
// it. Request threads only copy bytes; the writer formats.

template <class Number>
void putNumber(std::string& out, Number value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, std::string_view text) {
  putNumber(out, static_cast<std::uint32_t>(text.size()));
  out.append(text.data(), text.size());
}

// Reads back what putNumber and putText wrote, in order.
class EntryReader {
 public:
  EntryReader(const std::string& entries, std::size_t& at) : entries_(entries), at_(at) {}
  template <class Number>
  Number number() {
    Number value;
    std::memcpy(&value, entries_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string_view text() {
    const auto size = number<std::uint32_t>();
    std::string_view text(entries_.data() + at_, size);
    at_ += size;
    return text;
  }

 private:
  const std::string& entries_;
  std::size_t& at_;
};

// The Combined Log Format line of one request entry.
void formatRequest(std::string& out, EntryReader& entry) {
  const std::string_view address = entry.text();
  const std::string_view method = entry.text();
  const std::string_view path = entry.text();
  const std::string_view protocol = entry.text();
  const std::string_view referer = entry.text();
  const std::string_view userAgent = entry.text();
  const auto status = entry.number<int>();
  const auto bytes = entry.number<std::size_t>();
  const auto microseconds = entry.number<unsigned long long>();
  const auto at = entry.number<std::time_t>();
  thread_local std::string requestLine;
  requestLine.clear();
  if (address.empty()) {
    out += '-';
  } else {
    appendPrintable(out, address, ' ');  // one field, even for a forwarded list
  }
  out += " - - ";
  out += timestamp(at);
  out += ' ';
  requestLine += method;
  requestLine += ' ';
  requestLine += path;
  if (!protocol.empty()) {
    requestLine += ' ';
    requestLine += protocol;
  }
  appendQuoted(out, requestLine);
  out += ' ';
  appendNumber(out, static_cast<unsigned long long>(status));
  out += ' ';
  if (bytes == 0) {
    out += '-';
  } else {
    appendNumber(out, bytes);
  }
  out += ' ';
  appendQuoted(out, referer);
  out += ' ';
  appendQuoted(out, userAgent);
  out += ' ';
  appendNumber(out, microseconds);
  out += '\n';
}

// The lines of every entry in entries.
void formatEntries(const std::string& entries, std::string& out) {
  std::size_t at = 0;
  EntryReader entry(entries, at);
  while (at < entries.size()) formatRequest(out, entry);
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

void AccessLog::flush() {
  std::unique_lock lock(mutex_);
  if (pending_.empty() && !writing_) return;
  flushWanted_ = true;
  wake_.notify_one();
  drained_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void AccessLog::request(const AccessRecord& r) {
  const auto at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const auto microseconds = static_cast<unsigned long long>(r.seconds * 1e6 + 0.5);
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Only the first entry of a batch wakes the writer, and a batch grown large: the writer gathers
    // the rest for a moment, so a busy server pays one wake-up and one write per batch, not per line.
    const std::size_t before = pending_.size();
    for (std::string_view text : {r.address, r.method, r.path, r.protocol, r.referer, r.userAgent}) {
      putText(pending_, text);
    }
    putNumber(pending_, r.status);
    putNumber(pending_, r.bytes);
    putNumber(pending_, microseconds);
    putNumber(pending_, at);
    wake = before == 0 || (before < kEagerBytes && pending_.size() >= kEagerBytes);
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
    // The batch's room becomes the next one's, so that request threads seldom reallocate.
    batch_.clear();
    batch_.swap(pending_);
    writing_ = true;
    lock.unlock();
    lines_.clear();
    formatEntries(batch_, lines_);
    writeAll(lines_);
    lock.lock();
    writing_ = false;
    if (pending_.empty()) {
      flushWanted_ = false;
      drained_.notify_all();
    }
  }
}

}  // namespace multisoap::exthost
