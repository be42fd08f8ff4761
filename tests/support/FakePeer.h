// A scriptable HTTP peer on a free loopback port: records every request's bytes and answers each
// with the next scripted reply (raw bytes, a delay, a held reply, or a closed connection), which may
// also be trickled, cut off mid-reply or followed by a large generated body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace multisoap::test {

struct RecordedRequest {
  std::string raw;          // the request's bytes as received: head and body
  std::string method;
  std::string target;       // request target, e.g. "/demos/soap/location1/IMyInterface"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  int connectionIndex = 0;  // which accepted TCP connection carried it (0, 1, ...)
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

struct ScriptedReply {
  std::string bytes;                              // sent as is (build with httpReply())
  std::chrono::milliseconds delay{0};             // wait before answering
  bool closeWithoutReply = false;                 // close the connection instead
  bool closeAfterReply = false;                   // close the connection after the reply
  bool hold = false;                              // wait until release() before answering
  std::chrono::milliseconds trickle{0};           // send the reply one byte per this interval
  std::optional<std::size_t> cutAfter{};          // close the connection after this many bytes of the reply
  std::size_t fillerBytes = 0;                    // after bytes, this many copies of filler, made piece by piece
  char filler = 'x';
};

// "HTTP/1.1 <status> <reason>", Content-Type (omitted when empty), Content-Length, body.
std::string httpReply(int status, const std::string& reason, const std::string& contentType,
                      const std::string& body, const std::vector<std::string>& extraHeaders = {});
// The head of such a reply announcing contentLength bytes of body (for a body sent as filler).
std::string httpReplyHead(int status, const std::string& reason, const std::string& contentType,
                          std::size_t contentLength);
// A 200 SOAP reply whose Body holds the given inner XML.
std::string soapReply(const std::string& bodyInnerXml, int status = 200, const std::string& reason = "OK");

class FakePeer {
 public:
  FakePeer();   // listens on 127.0.0.1, free port
  ~FakePeer();  // stops, closes every connection

  int port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  std::string hostAndPort() const;  // "127.0.0.1:PORT"

  // Replies are used in order; when none is scripted, defaultReply answers.
  void script(ScriptedReply reply);
  void setDefaultReply(ScriptedReply reply);
  // Or compute each reply from the request.
  void setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler);

  // Releases held replies (all currently held and, with forever, every later one).
  void release(bool forever = false);
  // Waits until n requests have arrived in total; false on time-out.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::vector<RecordedRequest> requests() const;
  int connectionCount() const;  // TCP connections accepted so far
  int openConnectionCount() const;  // accepted and not yet closed by either side

 private:
  void acceptLoop();
  void serve(int fd, int index);
  ScriptedReply nextReply(const RecordedRequest& request);
  // False when the connection is to be closed (cut off, the client went away, or stopping).
  bool sendReply(int fd, const ScriptedReply& reply);

  int listenFd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<ScriptedReply> scripted_;
  ScriptedReply defaultReply_;
  std::function<ScriptedReply(const RecordedRequest&)> handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> connections_;
  int connectionCount_ = 0;
  std::uint64_t releaseGeneration_ = 0;
  bool releaseForever_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace multisoap::test
