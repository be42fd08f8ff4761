#include "servers/extension-host/HttpSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <limits>
#include <type_traits>

#include "text/AsciiCase.h"
#include "servers/extension-host/AccessLog.h"
#include "servers/extension-host/ExtensionHostErrors.h"
#include "servers/extension-host/ExtensionLibrary.h"
#include "servers/extension-host/HttpDate.h"
#include "servers/extension-host/HttpServer.h"
#include "servers/extension-host/ReasonPhrase.h"
#include "servers/extension-host/RequestHeaders.h"
#include "servers/extension-host/RequestTarget.h"
#include "servers/extension-host/TlsCertificates.h"

namespace multisoap::exthost {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// A request head may be this large: browsers send cookies of several KiB.
constexpr std::uint32_t kHeaderLimit = 32 * 1024;
// What a connection waiting for its next request may keep of its read buffer.
constexpr std::size_t kIdleBuffer = 4 * 1024;
// How long a client has to read an answer that closes before the connection is cut.
constexpr auto kLinger = std::chrono::seconds(1);

template <class Stream>
Stream openStream(net::io_context& loop, net::ssl::context* tls) {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    return Stream(loop, *tls);
  } else {
    return Stream(loop);
  }
}

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

// SERVER_NAME: the Host header without its port, else the address the server listens on.
std::string serverNameOf(const HeaderList& headers, const std::string& fallback) {
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoringCase(name, "Host") || value.empty()) continue;
    if (value.front() == '[') {
      auto close = value.find(']');
      return close == std::string::npos ? value : value.substr(0, close + 1);
    }
    return value.substr(0, value.find(':'));
  }
  return fallback;
}

// Header fields whose reading a proxy in front could take otherwise than we do, so that it would see
// another request than ours: a second request could hide in a body (request smuggling). The parser
// refuses a malformed name, a bad or disputed length and a length beside chunking itself.
bool framingIsAmbiguous(const http::request<CappedBody>& request) {
  int hosts = 0;
  for (const auto& field : request) {
    const std::string_view name = view(field.name_string());
    const std::string_view value = view(field.value());
    if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) return true;
    if (field.name() == http::field::host) ++hosts;
  }
  return hosts > 1 || (request.version() == 11 && hosts == 0);
}

bool isParserError(const boost::system::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_method).category();
}

std::string protocolOf(unsigned version) { return version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }

}  // namespace

template <class Stream>
HttpSession<Stream>::HttpSession(HttpServer& server, net::io_context& loop, int fd, const sockaddr* address,
                                 std::shared_ptr<net::ssl::context> tls)
    : server_(server), tls_(std::move(tls)), stream_(openStream<Stream>(loop, tls_.get())) {
  socket().assign(address->sa_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd);
  boost::system::error_code ignored;
  socket().set_option(tcp::no_delay(true), ignored);
  // A worker's write never waits for a slow client: what does not fit is left to the event thread.
  if constexpr (std::is_same_v<Stream, PlainStream>) socket().non_blocking(true, ignored);
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    peerPort_ = ntohs(v6->sin6_port);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    peerPort_ = ntohs(v4->sin_port);
  }
  peerAddress_ = text;
  connection_ = server_.connections_.opened(fd, address, *this);
}

template <class Stream>
HttpSession<Stream>::~HttpSession() {
  finished();
  server_.connections_.closed(connection_);
}

template <class Stream>
tcp::socket& HttpSession<Stream>::socket() {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    return stream_.next_layer();
  } else {
    return stream_;
  }
}

template <class Stream>
void HttpSession<Stream>::start() {
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    state_ = State::Handshake;
    stream_.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](auto error) {
      if (self->state_ != State::Handshake) return;
      if (error) return self->close();
      self->readHead();
    });
  } else {
    readHead();
  }
}

template <class Stream>
void HttpSession<Stream>::late(Lateness lateness) {
  auto self = this->weak_from_this().lock();
  if (!self) return;  // going: its destructor waits for the sweep
  net::post(stream_.get_executor(), [self = std::move(self), lateness] { self->onLate(lateness); });
}

template <class Stream>
void HttpSession<Stream>::onLate(Lateness lateness) {
  const std::lock_guard lock(workerMutex_);
  if (closed_) return;
  const auto& limits = server_.settings_.connections;
  switch (lateness) {
    case Lateness::Idle:
      // Told before a request came and went, it may be stale.
      if (state_ == State::Head && buffer_.size() == 0 && ConnectionTable::idleFor(*connection_, limits.idleTimeout))
        close();
      return;
    case Lateness::Drain:
      // Nothing of a next request read: closed by us, so that a proxy learns it before it sends one
      // (one it has sent meanwhile it may send again elsewhere, since nothing of it ran here).
      if (state_ == State::Head && buffer_.size() == 0 && ConnectionTable::idleFor(*connection_, std::chrono::seconds(0)))
        close();
      return;
    case Lateness::Head:
      if (state_ == State::Handshake) return close();
      if (state_ != State::Head) return;
      socket().cancel();
      return answerByHost(408, headTimeoutBody(static_cast<int>(limits.headTimeout.count())), true);
    case Lateness::Body:
      if (state_ != State::Body) return;
      socket().cancel();
      return answerByHost(408, bodyTimeoutBody(static_cast<int>(limits.bodyTimeout.count())), true);
  }
}

template <class Stream>
void HttpSession<Stream>::releaseAnswer() {
  response_.clear();
}

template <class Stream>
void HttpSession<Stream>::readHead() {
  // A kept-alive connection waits with little: a large head's room is given back.
  if (buffer_.size() == 0 && buffer_.capacity() > kIdleBuffer) buffer_.shrink_to_fit();
  request_.emplace();
  request_->header_limit(kHeaderLimit);
  // The body's limit is applied once the request is known to be ours (route()).
  request_->body_limit(std::numeric_limits<std::uint64_t>::max());
  state_ = State::Head;
  status_ = 0;
  bytes_ = 0;
  client_.clear();
  if (buffer_.size() > 0) ConnectionTable::requestLineSeen(*connection_);  // sent behind the last one
  readHeadSome();
}

template <class Stream>
void HttpSession<Stream>::readHeadSome() {
  http::async_read_some(stream_, buffer_, *request_,
                        [self = this->shared_from_this()](boost::system::error_code error, std::size_t) {
                          self->onHeadRead(error);
                        });
}

template <class Stream>
void HttpSession<Stream>::onHeadRead(boost::system::error_code error) {
  if (state_ != State::Head || closed_) return;  // answered 408 meanwhile
  if (error) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
      return answerByHost(431, headersTooLargeBody(), true);
    if (isParserError(error) && error != http::error::end_of_stream && error != http::error::partial_message)
      return answerByHost(400, badRequestBody(), true);
    return close();
  }
  if (!request_->is_header_done()) {
    // The head's clock runs from its first byte: a kept-alive connection has waited idle till now.
    ConnectionTable::requestLineSeen(*connection_);
    return readHeadSome();
  }
  if (!ConnectionTable::headCompleted(*connection_)) return;  // late: the sweep's 408 is on its way
  route();
}

template <class Stream>
void HttpSession<Stream>::route() {
  inFlight_ = true;
  server_.requestStarted();
  started_ = std::chrono::steady_clock::now();
  const auto& request = request_->get();
  const std::string_view rawTarget = view(request.target());
  path_.assign(rawTarget.substr(0, rawTarget.find('?')));
  if (framingIsAmbiguous(request) || (request.version() != 10 && request.version() != 11))
    return answerByHost(400, badRequestBody(), true);
  auto target = parseRequestTarget(rawTarget);
  if (!target) return answerByHost(400, badRequestBody(), false);
  if (server_.refusing_.load()) return answerByHost(503, shuttingDownBody(), true);
  if (OperatorEndpoints::handles(target->rawPath)) return answerOperator(target->rawPath);
  auto below = pathBelowMount(target->path, server_.settings_.mount);
  if (!below) return answerByHost(404, notFoundBody(), false);
  facts_ = RequestFacts{};
  facts_.pathInfo = std::move(*below);
  facts_.query = std::move(target->query);
  const auto length = request_->content_length();
  if (length && *length > server_.settings_.bodyLimit) {
    server_.refusals_.count(RefusalKind::BodyLimit);
    return answerByHost(413, bodyTooLargeBody(server_.settings_.bodyLimit), true);
  }
  if (request_->is_done()) {
    // Answered from the extension's memory: no hand-off, and no wait on this thread either.
    if (server_.extension_.answersAtOnce(std::string(view(request.method_string())), facts_.pathInfo)) {
      state_ = State::Extension;
      runExtension();
      return writeRest();
    }
    return handToExtension();
  }
  ConnectionTable::receivingBody(*connection_, true);
  if (request.version() == 11 && equalsIgnoringCase(view(request[http::field::expect]), "100-continue")) {
    // The client waits for this before it sends the body.
    static const http::response<http::empty_body> kContinue{http::status::continue_, 11};
    state_ = State::Body;
    return http::async_write(stream_, kContinue,
                             [self = this->shared_from_this()](boost::system::error_code error, std::size_t) {
                               if (self->state_ != State::Body || self->closed_) return;
                               if (error) return self->close();
                               self->readBody();
                             });
  }
  readBody();
}

template <class Stream>
void HttpSession<Stream>::readBody() {
  // Past the limit a body is dropped as it comes, and answered 413 once it has ended; one that goes
  // on for as long again is not waited for.
  request_->get().body().cap = server_.settings_.bodyLimit;
  request_->body_limit(2 * static_cast<std::uint64_t>(server_.settings_.bodyLimit));
  state_ = State::Body;
  http::async_read(stream_, buffer_, *request_,
                   [self = this->shared_from_this()](boost::system::error_code error, std::size_t) {
                     self->onBodyRead(error);
                   });
}

template <class Stream>
void HttpSession<Stream>::onBodyRead(boost::system::error_code error) {
  if (state_ != State::Body || closed_) return;  // answered 408 meanwhile
  const bool inTime = ConnectionTable::bodyCompleted(*connection_);
  if (error) {
    if (error == http::error::body_limit) server_.refusals_.count(RefusalKind::BodyLimit);
    return close();
  }
  if (!inTime) return;  // the sweep's 408 is on its way
  if (request_->get().body().overflowed) {
    server_.refusals_.count(RefusalKind::BodyLimit);
    return answerByHost(413, bodyTooLargeBody(server_.settings_.bodyLimit), true);
  }
  handToExtension();
}

template <class Stream>
void HttpSession<Stream>::handToExtension() {
  state_ = State::Extension;
  withWorker_ = this->shared_from_this();
  // One pointer: the job fits inside the function object, with no allocation.
  if (!server_.workers_.post([this] { callExtension(); })) {
    withWorker_.reset();
    answerByHost(503, shuttingDownBody(), true);  // the workers have stopped: the host is going down
  }
}

// On a worker thread: nothing is read or written on the connection until the answer is posted back,
// so the worker has the request to itself.
template <class Stream>
void HttpSession<Stream>::callExtension() {
  runExtension();
  // Before the lock, so that the lock is let go before a last reference ends the session with it.
  auto self = std::move(withWorker_);
  std::unique_lock lock(workerMutex_);
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    if (answerFromWorker()) return;
  }
  lock.unlock();
  // The last touch here: from the post on, the event thread owns the session again.
  auto& stream = self->stream_;
  net::post(stream.get_executor(), [self = std::move(self)] { self->writeRest(); });
}

template <class Stream>
void HttpSession<Stream>::runExtension() {
  auto& request = request_->get();
  const ServerSettings& settings = server_.settings_;
  facts_.method = view(request.method_string());
  facts_.protocol = protocolOf(request.version());
  facts_.scriptName = settings.mount;
  facts_.remoteAddress = peerAddress_;
  facts_.remotePort = peerPort_;
  facts_.localAddress = settings.listen;
  facts_.serverPort = server_.port_;
  facts_.https = settings.tls();
  facts_.body = std::move(request.body().bytes);
  facts_.headers.reserve(12);
  collectRequestHeaders(request.base(), facts_.headers);
  facts_.serverName = serverNameOf(facts_.headers, settings.listen);
  client_ = server_.trustedProxies_.clientAddress(peerAddress_, facts_.headers);
  ExtensionRequest call(std::move(facts_));
  ExtensionResponse answer = call.run(server_.extension_);

  response_.start(request.version(), answer.status, answer.reason);
  bool closeWanted = false;
  bool dated = false;
  for (const auto& [name, value] : answer.headers) {
    // The host frames the body itself: it counts the bytes and says whether the connection stays.
    if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Transfer-Encoding")) continue;
    if (equalsIgnoringCase(name, "Connection")) {
      closeWanted = closeWanted || value.find("close") != std::string::npos;
      continue;
    }
    dated = dated || equalsIgnoringCase(name, "Date");
    response_.field(name, value);
  }
  if (!dated) response_.field("Date", httpDateNow());
  status_ = answer.status;
  bytes_ = answer.body.size();
  // Draining, every answer closes its connection: the host, not a race with its close at the end,
  // decides when a proxy's connection ends, and the proxy opens the next one where it likes.
  response_.finish(bytes_, request.keep_alive() && !closeWanted && !server_.drainState_.draining());
  if (request.method() != http::verb::head) response_.setBody(std::move(answer.body));
}

template <class Stream>
bool HttpSession<Stream>::answerFromWorker() {
  boost::system::error_code error;
  // A non-blocking socket: whatever fits at once.
  while (!error && !response_.done()) response_.sent(stream_.write_some(response_.rest(), error));
  if (error || !response_.keepAlive()) return false;  // the event thread goes on, lingers or closes
  finished();
  releaseAnswer();
  ConnectionTable::requestFinished(*connection_);
  if (drainedWhileAnswering()) {
    linger();
    return true;
  }
  readHead();  // its handlers run on the event thread
  return true;
}

template <class Stream>
void HttpSession<Stream>::answerByHost(int status, const std::string& body, bool close, const char* contentType) {
  const bool headDone = request_ && request_->is_header_done();
  const auto& request = request_->get();
  if (headDone) {
    ConnectionTable::receivingBody(*connection_, false);
    clientFromTrustedPeer();
  }
  // A body we do not read must not be taken for the next request.
  const bool bodyPending = headDone && state_ == State::Head && !request_->is_done();
  response_.start(headDone ? request.version() : 11, status, standardReasonPhrase(status));
  response_.field("Date", httpDateNow());
  response_.field("Content-Type", contentType);
  status_ = status;
  bytes_ = body.size();
  response_.finish(bytes_, headDone && request.keep_alive() && !close && !bodyPending && status != 503 &&
                               !server_.drainState_.draining());
  if (!headDone || request.method() != http::verb::head) response_.setBody(body);
  writeRest();
}

template <class Stream>
void HttpSession<Stream>::clientFromTrustedPeer() {
  // Only a trusted peer's headers count, so nobody else's are read.
  if (!server_.trustedProxies_.trusts(peerAddress_)) return;
  HeaderList headers;
  collectRequestHeaders(request_->get().base(), headers);
  client_ = server_.trustedProxies_.clientAddress(peerAddress_, headers);
}

template <class Stream>
void HttpSession<Stream>::answerOperator(const std::string& path) {
  ServerGauges gauges;
  gauges.openConnections = server_.openConnections();
  gauges.requestsInFlight = server_.requestsInFlight();
  gauges.draining = server_.drainState_.draining();
  const ExtensionStart start = server_.extension_.startState();
  gauges.extensionUp = start.started;
  const std::string method(view(request_->get().method_string()));
  OperatorAnswer answer =
      server_.operatorEndpoints_.answer(method, path, peerAddress_, gauges, server_.metrics_, server_.refusals_,
                                        [this] { return server_.extension_.metrics(); }, start);
  answerByHost(answer.status, answer.body, false, answer.contentType.c_str());
}

template <class Stream>
void HttpSession<Stream>::writeRest() {
  if (closed_) return;
  state_ = State::Writing;
  if (response_.done()) return onWritten({});
  net::async_write(stream_, response_.rest(),
                   [self = this->shared_from_this()](boost::system::error_code error, std::size_t) {
                     self->onWritten(error);
                   });
}

template <class Stream>
void HttpSession<Stream>::onWritten(boost::system::error_code error) {
  finished();
  if (closed_) return;
  if (error) return close();
  if (!response_.keepAlive()) return linger();
  releaseAnswer();
  ConnectionTable::requestFinished(*connection_);
  if (drainedWhileAnswering()) return linger();
  readHead();
}

template <class Stream>
bool HttpSession<Stream>::drainedWhileAnswering() const {
  // The answer was made kept-alive before the drain began, and the drain's close of idle
  // connections came before this one was idle: no request of a proxy's may follow on it now.
  return buffer_.size() == 0 && server_.drainState_.draining();
}

template <class Stream>
void HttpSession<Stream>::linger() {
  state_ = State::Closing;
  boost::system::error_code ignored;
  socket().shutdown(tcp::socket::shutdown_send, ignored);
  lingerTimer_.emplace(stream_.get_executor());
  lingerTimer_->expires_after(kLinger);
  lingerTimer_->async_wait([self = this->shared_from_this()](boost::system::error_code error) {
    if (!error) self->close();
  });
  dropped_ = 0;
  lingerRead();
}

template <class Stream>
void HttpSession<Stream>::lingerRead() {
  buffer_.clear();
  socket().async_read_some(buffer_.prepare(16 * 1024),
                           [self = this->shared_from_this()](boost::system::error_code error, std::size_t n) {
                             if (self->closed_) return;
                             self->dropped_ += n;
                             if (error || self->dropped_ > self->server_.settings_.bodyLimit) return self->close();
                             self->lingerRead();
                           });
}

template <class Stream>
void HttpSession<Stream>::close() {
  finished();
  if (closed_) return;
  closed_ = true;
  state_ = State::Closing;
  boost::system::error_code ignored;
  socket().close(ignored);
  if (lingerTimer_) lingerTimer_->cancel();
}

template <class Stream>
void HttpSession<Stream>::finished() {
  if (!inFlight_) return;
  inFlight_ = false;
  if (status_ != 0) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    server_.metrics_.record(status_, seconds);
    const auto& request = request_->get();
    const std::string_view method = view(request.method_string());
    const std::string protocol = protocolOf(request.version());
    // A HEAD answer's head goes out alone.
    const std::size_t sent = request.method() == http::verb::head ? 0 : bytes_;
    server_.log_.request({client_.empty() ? std::string_view(peerAddress_) : std::string_view(client_), method, path_,
                          protocol, status_, sent, view(request[http::field::referer]),
                          view(request[http::field::user_agent]), seconds});
  }
  server_.requestEnded();
}

template class HttpSession<PlainStream>;
template class HttpSession<TlsStream>;

}  // namespace multisoap::exthost
