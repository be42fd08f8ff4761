#include "servers/extension-host/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "servers/common/AsciiCase.h"
#include "servers/extension-host/AccessLog.h"
#include "servers/extension-host/ExtensionHostErrors.h"
#include "servers/extension-host/ExtensionLibrary.h"
#include "servers/extension-host/ExtensionRequest.h"
#include "servers/extension-host/RequestHeaders.h"
#include "servers/extension-host/RequestTarget.h"
#include "servers/extension-host/Refusals.h"
#include "servers/extension-host/TlsCertificates.h"

namespace multisoap::exthost {

namespace {

struct ResponseDestroyer {
  void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDestroyer>;

}  // namespace

// One request from its request line to the end of its answer.
struct ServerRequest {
  std::string rawTarget;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool headersSeen = false;
  std::string address;    // the peer's
  int port = 0;
  std::string client;     // for the log: the address the trusted-proxy rules give; "" until known
  std::string method;
  std::string protocol;   // for the log
  std::string referer;    // for the log
  std::string userAgent;  // for the log
  std::string path;       // as sent, without the query: for the log
  std::string query;
  std::string pathInfo;   // below the mount
  std::string body;
  bool bodyTooLarge = false;
  std::size_t dropped = 0;  // bytes read past the limit
  int status = 0;         // 0 until an answer is queued
  std::size_t bytes = 0;  // of the answer's body; a HEAD answer sends none of it
  Connection* connection = nullptr;  // the table's record of the connection it came on
  MHD_Connection* mhd = nullptr;     // the library's, for the worker's resume
  RequestFacts facts;                // what the worker hands the extension
  bool handedOver = false;           // with a worker; the connection is suspended until answered
  ResponsePtr answer;                // the worker's, queued once the connection resumes
};

namespace {

// The library writes a line for many events of a single connection; a crowd of clients must not
// become a flood of lines, so a few a second pass and the rest are counted.
void logDaemonMessage(void*, const char* format, va_list args) {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point second;
  static int passed = 0;
  static std::uint64_t held = 0;
  constexpr int kLinesPerSecond = 5;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (now - second >= std::chrono::seconds(1)) {
    if (held > 0) std::fprintf(stderr, "extension-host: %s\n", libraryMessagesHeld(held).c_str());
    second = now;
    passed = 0;
    held = 0;
  }
  if (passed >= kLinesPerSecond) {
    ++held;
    return;
  }
  ++passed;
  std::fputs("extension-host: ", stderr);
  std::vfprintf(stderr, format, args);
}

void freeBody(void* body) { std::unique_ptr<std::string> owned(static_cast<std::string*>(body)); }

// The body moves into the response, which frees it when the last connection is done with it.
ResponsePtr makeResponse(std::string body) {
  auto owned = std::make_unique<std::string>(std::move(body));
  ResponsePtr response(MHD_create_response_from_buffer_with_free_callback_cls(owned->size(), owned->data(),
                                                                              &freeBody, owned.get()));
  if (response) owned.release();
  return response;
}

using tools::equalsIgnoringCase;

std::optional<std::size_t> announcedLength(MHD_Connection* connection) {
  const char* text = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (text == nullptr) return std::nullopt;
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), length);
  if (ec != std::errc() || *end != '\0') return std::nullopt;
  return length;
}

struct FieldSpan {
  const char* name;
  const char* value;
  std::size_t valueSize;
};

// libmicrohttpd parses the head in place and ends a value at its first NUL, so whatever followed
// a NUL is left in the buffer between that value and the next field, where only line ends belong.
bool bytesHiddenBehindNul(MHD_Connection* connection, const char* headStart, const std::vector<FieldSpan>& fields) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (info == nullptr || headStart == nullptr || fields.empty()) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(headStart);
  const auto end = begin + info->header_size;
  const auto inHead = [&](const char* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= begin && at <= end;
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldSpan& field = fields[i];
    const char* from = field.value + field.valueSize;
    const char* to = i + 1 < fields.size() ? fields[i + 1].name : reinterpret_cast<const char*>(end);
    if (!inHead(field.value) || !inHead(from) || !inHead(to) || from > to) continue;  // not in the buffer: unknown
    for (const char* p = from; p < to; ++p)
      if (*p != '\0' && *p != '\r' && *p != '\n' && *p != ' ' && *p != '\t') return true;
  }
  return false;
}

// Header fields whose reading a proxy in front could take otherwise than we do, so that it would see
// another request than ours: a second request could hide in a body (request smuggling). Each is
// refused with 400 and the connection closed.
bool framingIsAmbiguous(MHD_Connection* connection, const char* method, const char* version) {
  struct Seen {
    int hosts = 0;
    bool faulty = false;
    bool chunked = false;
    const char* length = nullptr;
    std::vector<FieldSpan>& fields;
  };
  // Reused on each event thread: a request head costs no allocation here.
  thread_local std::vector<FieldSpan> fields;
  fields.clear();
  Seen seen{.fields = fields};
  MHD_get_connection_values_n(
      connection, MHD_HEADER_KIND,
      [](void* context, MHD_ValueKind, const char* name, size_t nameSize, const char* value,
         size_t valueSize) -> MHD_Result {
        auto& s = *static_cast<Seen*>(context);
        if (name == nullptr) return MHD_YES;
        const std::string_view key(name, nameSize);
        const std::string_view text(value ? value : "", value ? valueSize : 0);
        s.fields.push_back({name, value ? value : name + nameSize, value ? valueSize : 0});
        // A name with white space in it ("Transfer-Encoding :") or a NUL in a value.
        if (key.empty() || key.find_first_of(" \t") != std::string_view::npos ||
            key.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
          s.faulty = true;
        } else if (equalsIgnoringCase(key, MHD_HTTP_HEADER_HOST)) {
          ++s.hosts;
        } else if (equalsIgnoringCase(key, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
          s.chunked = true;
        } else if (equalsIgnoringCase(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
          if (s.length != nullptr && std::strcmp(s.length, value ? value : "") != 0) s.faulty = true;
          s.length = value ? value : "";
        }
        return s.faulty ? MHD_NO : MHD_YES;
      },
      &seen);
  const bool http11 = version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
  return seen.faulty || seen.hosts > 1 || (http11 && seen.hosts == 0) || (seen.chunked && seen.length != nullptr) ||
         bytesHiddenBehindNul(connection, method, seen.fields);
}

bool announcesBody(MHD_Connection* connection) {
  auto length = announcedLength(connection);
  return (length && *length > 0) ||
         MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

struct PeerAddress {
  std::string address;
  int port = 0;
};

PeerAddress peerOf(MHD_Connection* connection) {
  PeerAddress peer;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return peer;
  char text[INET6_ADDRSTRLEN] = {};
  if (info->client_addr->sa_family == AF_INET) {
    // Written out by hand: inet_ntop formats through sprintf, a noticeable part of a small request.
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v4->sin_addr.s_addr);
    for (int i = 0; i < 4; ++i) {
      if (i > 0) peer.address += '.';
      peer.address += std::to_string(bytes[i]);
    }
    peer.port = ntohs(v4->sin_port);
    return peer;
  }
  if (info->client_addr->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    peer.port = ntohs(v6->sin6_port);
  }
  peer.address = text;
  return peer;
}

// The request's fields that only the log needs; read where the answer is made, on a worker for the
// extension's answers, so that the event thread copies none of them.
void noteLogFields(MHD_Connection* connection, std::string& referer, std::string& userAgent) {
  for (auto [name, field] : {std::pair{MHD_HTTP_HEADER_REFERER, &referer},
                             std::pair{MHD_HTTP_HEADER_USER_AGENT, &userAgent}}) {
    if (const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name)) *field = value;
  }
}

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

}  // namespace


HttpServer::HttpServer(const ExtensionLibrary& extension, AccessLog& log, ServerSettings settings)
    : extension_(extension),
      log_(log),
      settings_(std::move(settings)),
      connections_(settings_.connections, refusals_,
                   // Written beside the library, which only TLS could frame: there the connection just closes.
                   !settings_.tls()
                       ? ConnectionTable::TimeoutAnswers{
                             headTimeoutAnswer(static_cast<int>(settings_.connections.headTimeout.count())),
                             bodyTimeoutAnswer(static_cast<int>(settings_.connections.bodyTimeout.count()))}
                       : ConnectionTable::TimeoutAnswers{}),
      workers_(kWorkers) {
  const bool tls = settings_.tls();
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* address = nullptr;
  socklen_t addressLength = 0;
  // Our acceptor takes the connections and the library spreads them over its threads.
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG |
                   MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
  if (inet_pton(AF_INET, settings_.listen.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(settings_.port));
    address = reinterpret_cast<const sockaddr*>(&v4);
    addressLength = sizeof v4;
  } else if (inet_pton(AF_INET6, settings_.listen.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(settings_.port));
    address = reinterpret_cast<const sockaddr*>(&v6);
    addressLength = sizeof v6;
  } else {
    throw usageError("--listen needs a numeric IPv4 or IPv6 address");
  }
  if (tls) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES ||
        MHD_is_feature_supported(MHD_FEATURE_HTTPS_CERT_CALLBACK) != MHD_YES)
      throw tlsNotSupported();
    flags |= MHD_USE_TLS;
  }
  // The pair comes from the callback at each handshake, not from memory given once: so that SIGHUP
  // can hand new connections a new one without a second daemon.
  // The callback in both fields of the item: the library reads a lone pointer option from either,
  // by version.
  void* const callback = reinterpret_cast<void*>(TlsCertificates::handshakeCallback());
  MHD_OptionItem tlsOptions[] = {
      {tls ? MHD_OPTION_HTTPS_CERT_CALLBACK : MHD_OPTION_END, reinterpret_cast<intptr_t>(callback), callback},
      {MHD_OPTION_END, 0, nullptr},
  };
  // The table applies the connection limits; the library's own, which it splits between its threads,
  // is set where it never binds first.
  const auto libraryLimit = static_cast<unsigned>(settings_.connections.total * kEventThreads + kEventThreads);
  const auto idleSeconds = static_cast<unsigned>(settings_.connections.idleTimeout.count());

  if (!acceptor_.listenOn(address, addressLength)) {
    workers_.stop();
    throw serverNotStarted(settings_.listen, settings_.port, tls);
  }
  connections_.startSweeping();
  daemon_.reset(MHD_start_daemon(
      flags, 0, nullptr, nullptr, &HttpServer::onRequest, this,
      MHD_OPTION_EXTERNAL_LOGGER, &logDaemonMessage, nullptr,  // first, so that it takes every message
      MHD_OPTION_THREAD_POOL_SIZE, kEventThreads,
      MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
      MHD_OPTION_CONNECTION_LIMIT, libraryLimit,
      // Not the library's strict mode: in this version it answers a missing Host with a garbled 400, and
      // framingIsAmbiguous() checks that and more itself.
      MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::onConnection, this,
      MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::onRequestLine, this,
      MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::onCompleted, this,
      MHD_OPTION_ARRAY, tlsOptions,
      MHD_OPTION_END));
  if (!daemon_) {
    connections_.stopSweeping();
    workers_.stop();
    throw serverNotStarted(settings_.listen, settings_.port, tls);
  }
  port_ = acceptor_.port();
  acceptor_.start(daemon_.get());
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url() const {
  bool v6 = settings_.listen.find(':') != std::string::npos;
  std::string host = v6 ? "[" + settings_.listen + "]" : settings_.listen;
  return std::string(settings_.tls() ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

int HttpServer::drain(std::chrono::seconds timeout) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  acceptor_.stop();
  std::unique_lock lock(mutex_);
  idle_.wait_for(lock, timeout, [this] { return running_.load() == 0; });
  return running_.load();
}

void HttpServer::stop() {
  // Every connection a worker holds is resumed before the daemon may stop.
  workers_.stop();
  acceptor_.stop();
  connections_.stopSweeping();
  daemon_.reset();
}

void HttpServer::onConnection(void* self, MHD_Connection* connection, void** socketContext,
                              MHD_ConnectionNotificationCode code) {
  auto& table = static_cast<HttpServer*>(self)->connections_;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    *socketContext = table.opened(fd ? fd->connect_fd : -1, peer ? peer->client_addr : nullptr);
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    table.closed(static_cast<Connection*>(*socketContext));
    *socketContext = nullptr;
  }
}

namespace {

Connection* trackedConnection(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

}  // namespace

void* HttpServer::onRequestLine(void* self, const char* uri, MHD_Connection* connection) {
  auto& server = *static_cast<HttpServer*>(self);
  auto request = std::make_unique<ServerRequest>();
  request->rawTarget = uri ? uri : "";
  request->connection = trackedConnection(connection);
  if (request->connection) ConnectionTable::requestLineSeen(*request->connection);
  ++server.running_;
  return request.release();  // back in onCompleted
}

void HttpServer::onCompleted(void* self, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  std::unique_ptr<ServerRequest> request(static_cast<ServerRequest*>(*context));
  *context = nullptr;
  if (!request) return;
  auto& server = *static_cast<HttpServer*>(self);
  if (request->connection) ConnectionTable::requestFinished(*request->connection);
  server.finished(*request);
}

void HttpServer::finished(ServerRequest& request) {
  if (request.status != 0) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - request.started).count();
    metrics_.record(request.status, seconds);
    const std::string& client = request.client.empty() ? request.address : request.client;
    // The library sends a HEAD answer's head only, whatever body the answer holds.
    const std::size_t sent = request.method == "HEAD" ? 0 : request.bytes;
    log_.request({client, request.method, request.path, request.protocol, request.status, sent,
                  request.referer, request.userAgent, seconds});
  }
  // stopping_ is read after the count: a drain() that set it before sees the count at 0 itself.
  if (--running_ == 0 && stopping_.load()) {
    std::lock_guard lock(mutex_);
    idle_.notify_all();
  }
}

MHD_Result HttpServer::onRequest(void* self, MHD_Connection* connection, const char*, const char* method,
                                 const char* version, const char* uploadData, size_t* uploadDataSize,
                                 void** context) {
  auto& server = *static_cast<HttpServer*>(self);
  auto* request = static_cast<ServerRequest*>(*context);
  if (request == nullptr) return MHD_NO;  // every request passes onRequestLine first
  if (!request->headersSeen) return server.firstCall(connection, *request, method, version);
  if (*uploadDataSize > 0) {
    if (request->connection && ConnectionTable::bodyLate(*request->connection)) {
      // Answered 408 already; what trickles in after it is dropped until the connection closes.
      *uploadDataSize = 0;
      return MHD_YES;
    }
    if (!request->bodyTooLarge && request->body.size() + *uploadDataSize <= server.settings_.bodyLimit) {
      request->body.append(uploadData, *uploadDataSize);
    } else {
      // Read on and drop, so that the 413 reaches a client still sending; but only for so long.
      if (!request->bodyTooLarge) server.refusals_.count(RefusalKind::BodyLimit);
      request->bodyTooLarge = true;
      request->dropped += *uploadDataSize;
      if (request->dropped > server.settings_.bodyLimit) return MHD_NO;
    }
    *uploadDataSize = 0;
    return MHD_YES;
  }
  if (request->handedOver) {
    // Resumed: the worker's answer is ready.
    request->handedOver = false;
    if (!request->answer) return MHD_NO;
    // The request keeps its reference until it ends (onCompleted); the library holds its own.
    return MHD_queue_response(connection, static_cast<unsigned>(request->status), request->answer.get());
  }
  if (request->status != 0) return MHD_YES;
  if (request->connection && !ConnectionTable::bodyCompleted(*request->connection))
    return MHD_NO;  // answered 408 already: too late
  if (request->bodyTooLarge)
    return server.answerByHost(connection, *request, MHD_HTTP_CONTENT_TOO_LARGE,
                               bodyTooLargeBody(server.settings_.bodyLimit));
  return server.handToExtension(connection, *request, version);
}

MHD_Result HttpServer::firstCall(MHD_Connection* connection, ServerRequest& request, const char* method,
                                 const char* version) {
  request.headersSeen = true;
  if (request.connection && !ConnectionTable::headCompleted(*request.connection))
    return MHD_NO;  // answered 408 already: too late
  request.method = method ? method : "";
  request.protocol = version ? version : "";
  PeerAddress peer = peerOf(connection);
  request.address = std::move(peer.address);
  request.port = peer.port;
  request.path = request.rawTarget.substr(0, request.rawTarget.find('?'));
  if (framingIsAmbiguous(connection, method, version))
    return answerByHost(connection, request, MHD_HTTP_BAD_REQUEST, badRequestBody(), true);
  auto target = parseRequestTarget(request.rawTarget);
  if (!target) return answerByHost(connection, request, MHD_HTTP_BAD_REQUEST, badRequestBody());
  request.query = target->query;
  if (stopping_.load()) return answerByHost(connection, request, MHD_HTTP_SERVICE_UNAVAILABLE, shuttingDownBody());
  if (OperatorEndpoints::handles(target->rawPath)) return answerOperator(connection, request, target->rawPath);
  auto below = pathBelowMount(target->path, settings_.mount);
  if (!below) return answerByHost(connection, request, MHD_HTTP_NOT_FOUND, notFoundBody());
  request.pathInfo = std::move(*below);
  auto length = announcedLength(connection);
  if (length && *length > settings_.bodyLimit) {
    refusals_.count(RefusalKind::BodyLimit);
    return answerByHost(connection, request, MHD_HTTP_CONTENT_TOO_LARGE, bodyTooLargeBody(settings_.bodyLimit));
  }
  if (length) request.body.reserve(*length);
  if (request.connection && announcesBody(connection)) ConnectionTable::receivingBody(*request.connection, true);
  return MHD_YES;
}

MHD_Result HttpServer::handToExtension(MHD_Connection* connection, ServerRequest& request, const char* version) {
  RequestFacts& facts = request.facts;
  facts.method = request.method;
  facts.protocol = version ? version : "HTTP/1.1";
  facts.scriptName = settings_.mount;
  facts.pathInfo = std::move(request.pathInfo);
  facts.query = std::move(request.query);
  facts.remoteAddress = request.address;
  facts.remotePort = request.port;
  facts.localAddress = settings_.listen;
  facts.serverPort = port_;
  facts.https = settings_.tls();
  facts.body = std::move(request.body);

  if (request.connection) ConnectionTable::receivingBody(*request.connection, false);
  request.handedOver = true;
  request.mhd = connection;
  MHD_suspend_connection(connection);
  // Two pointers: the job fits inside the function object, with no allocation.
  if (!workers_.post([this, &request] { callExtension(request.mhd, request); })) {
    // The workers have stopped: the host is going down.
    noteLogFields(connection, request.referer, request.userAgent);
    noteClient(connection, request);
    request.answer = makeResponse(shuttingDownBody());
    if (request.answer) {
      MHD_add_response_header(request.answer.get(), MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
      MHD_add_response_header(request.answer.get(), MHD_HTTP_HEADER_CONNECTION, "close");
    }
    request.status = MHD_HTTP_SERVICE_UNAVAILABLE;
    request.bytes = shuttingDownBody().size();
    MHD_resume_connection(connection);
  }
  return MHD_YES;
}

// On a worker thread, while the connection is suspended: nothing else touches the request, and the
// library leaves the connection's head as it is until the connection resumes.
void HttpServer::callExtension(MHD_Connection* connection, ServerRequest& request) {
  RequestFacts& facts = request.facts;
  facts.headers.reserve(12);
  collectRequestHeaders(connection, facts.headers);
  facts.serverName = serverNameOf(facts.headers, settings_.listen);
  request.client = trustedProxies_.clientAddress(request.address, facts.headers);
  noteLogFields(connection, request.referer, request.userAgent);
  ExtensionRequest call(std::move(request.facts));
  ExtensionResponse answer = call.run(extension_);

  std::size_t bytes = answer.body.size();
  ResponsePtr response = makeResponse(std::move(answer.body));
  if (response) {
    for (const auto& [name, value] : answer.headers) {
      // libmicrohttpd frames the body itself: it counts the bytes and may close the connection.
      if (equalsIgnoringCase(name, MHD_HTTP_HEADER_CONTENT_LENGTH) ||
          equalsIgnoringCase(name, MHD_HTTP_HEADER_TRANSFER_ENCODING))
        continue;
      if (MHD_add_response_header(response.get(), name.c_str(), value.c_str()) != MHD_YES)
        std::fprintf(stderr, "extension-host: %s\n", badResponseHeader("header \"" + name + "\" refused").c_str());
    }
  }
  request.status = answer.status;
  request.bytes = bytes;
  request.answer = std::move(response);
  // The last touch: once resumed, the event loop owns the request again.
  MHD_resume_connection(connection);
}

MHD_Result HttpServer::answerByHost(MHD_Connection* connection, ServerRequest& request, int status,
                                    const std::string& body, bool close, const char* contentType) {
  if (request.connection) ConnectionTable::receivingBody(*request.connection, false);
  noteLogFields(connection, request.referer, request.userAgent);
  noteClient(connection, request);
  bool bodyPending = announcesBody(connection);
  ResponsePtr response = makeResponse(body);
  if (!response) return MHD_NO;
  MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  // A body we do not read must not be taken for the next request.
  if (close || bodyPending || status == MHD_HTTP_SERVICE_UNAVAILABLE)
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close");
  request.status = status;
  request.bytes = body.size();
  return MHD_queue_response(connection, static_cast<unsigned>(status), response.get());
}

void HttpServer::noteClient(MHD_Connection* connection, ServerRequest& request) const {
  // Only a trusted peer's headers count, so nobody else's are read.
  if (!trustedProxies_.trusts(request.address)) return;
  HeaderList headers;
  collectRequestHeaders(connection, headers);
  request.client = trustedProxies_.clientAddress(request.address, headers);
}

MHD_Result HttpServer::answerOperator(MHD_Connection* connection, ServerRequest& request, const std::string& path) {
  ServerGauges gauges;
  gauges.openConnections = openConnections();
  gauges.requestsInFlight = requestsInFlight();
  gauges.draining = drainState_.draining();
  const ExtensionStart start = extension_.startState();
  gauges.extensionUp = start.started;
  OperatorAnswer answer =
      operatorEndpoints_.answer(request.method, path, request.address, gauges, metrics_, refusals_,
                                [this] { return extension_.metrics(); }, start);
  return answerByHost(connection, request, answer.status, answer.body, false, answer.contentType.c_str());
}

}  // namespace multisoap::exthost
