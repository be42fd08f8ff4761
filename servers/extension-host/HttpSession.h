// One client connection of the host, from accept to close, on the event thread of its io_context:
// every handler of a session runs there, so a session needs no lock of its own. It reads a request
// head with Beast's parser, answers what the host answers itself (its endpoints, 404, the refusals)
// at once, and hands a request for the extension, with its body, to a worker thread; while the
// worker has it, nothing is read on the connection. The sweep of the connection table reports a late
// head or body, which is answered 408 and closed.
//
// On a plain connection the worker also writes the answer, as far as the socket takes it at once
// (most answers), and starts reading the next request: a request then costs one hand-off, and the
// event thread wakes only for what the client sends. What does not fit goes back to the event thread.
#pragma once

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/empty_body.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "servers/extension-host/CappedBody.h"
#include "servers/extension-host/ConnectionTable.h"
#include "servers/extension-host/ExtensionRequest.h"
#include "servers/extension-host/OutgoingResponse.h"

namespace multisoap::exthost {

class HttpServer;

using PlainStream = boost::asio::ip::tcp::socket;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>>, public ConnectionOwner {
 public:
  // Takes fd, which the table has admitted, onto loop; tls: the context for a TLS stream, else null.
  // Throws boost::system::system_error when the descriptor cannot be taken.
  HttpSession(HttpServer& server, boost::asio::io_context& loop, int fd, const sockaddr* address,
              std::shared_ptr<boost::asio::ssl::context> tls);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // On the session's event thread.
  void start();
  // From the table's sweep, on its thread: passed on to the event thread.
  void late(Lateness lateness) override;

 private:
  using Request = boost::beast::http::request_parser<CappedBody>;
  enum class State { Handshake, Head, Body, Extension, Writing, Closing };

  void readHead();
  void readHeadSome();
  void onHeadRead(boost::system::error_code error);
  void route();
  void readBody();
  void onBodyRead(boost::system::error_code error);
  void handToExtension();
  void callExtension();  // on a worker
  // Runs the extension on the calling thread and makes response_ of its answer.
  void runExtension();
  // On the worker, under workerMutex_: false when the event thread is to write (the rest of) it.
  bool answerFromWorker();
  void onLate(Lateness lateness);

  // The host's own answer; close: the connection closes after it.
  void answerByHost(int status, const std::string& body, bool close,
                    const char* contentType = "text/plain; charset=utf-8");
  void answerOperator(const std::string& path);
  // Writes what of response_ is not written yet; reading goes on afterwards if it keeps the
  // connection alive.
  void writeRest();
  // Frees the answer once it is written: a kept-alive connection holds no page while it waits.
  void releaseAnswer();
  void onWritten(boost::system::error_code error);
  // After an answer that closes: the client may still be sending, and a close with unread bytes
  // would reset the connection under the answer; so read and drop for a little while first.
  void linger();
  void lingerRead();
  // After a kept-alive answer: whether the host began to drain meanwhile, so that the connection
  // closes (lingering) rather than wait for a next request.
  bool drainedWhileAnswering() const;
  void close();
  // The log line and the metrics of the request answered.
  void finished();
  void clientFromTrustedPeer();
  boost::asio::ip::tcp::socket& socket();

  HttpServer& server_;
  std::shared_ptr<boost::asio::ssl::context> tls_;  // before stream_, which uses it
  Stream stream_;
  Connection* connection_ = nullptr;  // the table's record; closed() in the destructor
  std::string peerAddress_;
  int peerPort_ = 0;
  std::atomic<State> state_{State::Head};  // the worker's fast path sets it too
  // Held by a worker from its answer to the start of the next read, and by onLate(): those two may
  // run at once. The event thread's read handlers never meet a worker.
  std::mutex workerMutex_;
  boost::beast::flat_buffer buffer_;
  std::optional<Request> request_;  // the request being read or answered
  OutgoingResponse response_;
  bool closed_ = false;
  bool inFlight_ = false;  // a request counted as running: from route() to finished()
  int status_ = 0;  // of the answer; 0 until there is one
  std::size_t bytes_ = 0;  // of the answer's body as the extension or the host made it
  std::string path_;       // as sent, without the query: for the log
  std::string client_;     // for the log: the address the trusted-proxy rules give; "" for the peer
  RequestFacts facts_;     // what the worker hands the extension
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<HttpSession> withWorker_;  // itself, while a worker has the request
  std::optional<boost::asio::steady_timer> lingerTimer_;
  std::size_t dropped_ = 0;  // bytes read and dropped while lingering
};

extern template class HttpSession<PlainStream>;
extern template class HttpSession<TlsStream>;

}  // namespace multisoap::exthost
