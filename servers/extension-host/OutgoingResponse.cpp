/*
 * Builds one answer as text and tracks how far it has been sent. The order is start(), then
 * setBody() and the fields, then finish(); after that the sender alternates rest() and sent()
 * until done(). start() empties the body, so a body set before it is lost.
 */
#include "servers/extension-host/OutgoingResponse.h"

#include <charconv>

namespace multisoap::exthost {

void OutgoingResponse::start(unsigned version, int status, std::string_view reason) {
  version_ = version;
  head_.clear();
  body_.clear();
  sent_ = 0;
  keepAlive_ = false;
  head_.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
  head_.append(digits, end);
  head_.push_back(' ');
  head_.append(reason);
  head_.append("\r\n");
}

void OutgoingResponse::field(std::string_view name, std::string_view value) {
  head_.append(name);
  head_.append(": ");
  head_.append(value);
  head_.append("\r\n");
}

void OutgoingResponse::finish(std::size_t contentLength, bool keepAlive) {
  keepAlive_ = keepAlive;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, contentLength).ptr;
  // The length is the caller's and is not checked against body_, so the two must be kept in step
  // wherever a body is sent.
  field("Content-Length", std::string_view(digits, static_cast<std::size_t>(end - digits)));
  if (version_ < 11 && keepAlive) field("Connection", "keep-alive");
  if (version_ >= 11 && !keepAlive) field("Connection", "close");
  head_.append("\r\n");
}

// sent_ counts across head and body together. With a head of 100 bytes, a body of 50 and 120 sent,
// the rest is the body from offset 20, 30 bytes long. The buffers only point into the strings, so
// neither may change while a write uses them.
std::array<boost::asio::const_buffer, 2> OutgoingResponse::rest() const {
  if (sent_ >= head_.size()) {
    const std::size_t inBody = sent_ - head_.size();
    return {boost::asio::const_buffer(), boost::asio::buffer(body_.data() + inBody, body_.size() - inBody)};
  }
  return {boost::asio::buffer(head_.data() + sent_, head_.size() - sent_), boost::asio::buffer(body_)};
}

void OutgoingResponse::clear() {
  // Assigning a new string gives up the body's memory, where body_.clear() would keep its
  // capacity.
  body_ = std::string();
  sent_ = 0;
}

}  // namespace multisoap::exthost
