// One answer as it goes out: its head written as text once, its body beside it, and how much of the
// two has been sent. Fields go out in the order given, then Content-Length and, where the version
// needs it, Connection. A connection's answers reuse the head's room.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

namespace multisoap::exthost {

class OutgoingResponse {
 public:
  // A new answer: the status line. version is the request's, 10 or 11.
  void start(unsigned version, int status, std::string_view reason);
  // name and value as they are to go out; the caller has checked them.
  void field(std::string_view name, std::string_view value);
  // Ends the head. A kept-alive 1.0 answer says so; a 1.1 answer that closes says so.
  void finish(std::size_t contentLength, bool keepAlive);
  void setBody(std::string body) { body_ = std::move(body); }

  bool keepAlive() const { return keepAlive_; }
  // What is still to be sent.
  std::array<boost::asio::const_buffer, 2> rest() const;
  void sent(std::size_t bytes) { sent_ += bytes; }
  bool done() const { return sent_ >= head_.size() + body_.size(); }
  // Lets the body go; the head's room stays for the next answer.
  void clear();

 private:
  unsigned version_ = 11;
  std::string head_;
  std::string body_;
  std::size_t sent_ = 0;
  bool keepAlive_ = false;
};

}  // namespace multisoap::exthost
