/*
 * Puts an extension behind libmicrohttpd, with one thread per connection. onRequestLine creates a
 * ServerRequest, which libmicrohttpd carries as context: the first onRequest call goes to
 * firstCall, which answers what needs no extension, later calls gather the body, and the one
 * without data leads to callExtension. onCompleted takes the object back and finished() records
 * it. Connection threads share the metrics, the log, running_ and stopping_. To let requests
 * finish at shutdown, call drain() before stop().
 */
#include "tools/extension-host/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "tools/extension-host/AccessLog.h"
#include "tools/extension-host/ExtensionHostErrors.h"
#include "tools/extension-host/ExtensionLibrary.h"
#include "tools/extension-host/ExtensionRequest.h"
#include "tools/extension-host/RequestTarget.h"

namespace multisoap::exthost {

// One request from its request line to the end of its answer.
struct ServerRequest {
  std::string rawTarget;
  // Taken when the request line arrives, so the logged time includes reading the headers and the
  // body.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // onRequest is called several times per request; this tells the first call, which has the
  // headers but no body yet, from the rest.
  bool headersSeen = false;
  std::string address;
  int port = 0;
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
  std::size_t bytes = 0;
};

namespace {

struct ResponseDestroyer {
  void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDestroyer>;

void logDaemonMessage(void*, const char* format, va_list args) {
  std::fputs("extension-host: ", stderr);
  std::vfprintf(stderr, format, args);
}

void freeBody(void* body) { std::unique_ptr<std::string> owned(static_cast<std::string*>(body)); }

// The body moves into the response, which frees it when the last connection is done with it.
ResponsePtr makeResponse(std::string body) {
  // The string object lives on the heap, so data() stays valid after the return even when the text
  // is short enough to sit inside the object.
  auto owned = std::make_unique<std::string>(std::move(body));
  ResponsePtr response(MHD_create_response_from_buffer_with_free_callback_cls(owned->size(), owned->data(),
                                                                              &freeBody, owned.get()));
  // Ownership passes only if the response exists; otherwise owned still frees the body and the
  // caller gets null.
  if (response) owned.release();
  return response;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The whole value must be a number: "120" gives 120, while "120x", "-1", an empty value or one too
// large for size_t gives nothing, just like a missing header.
std::optional<std::size_t> announcedLength(MHD_Connection* connection) {
  const char* text = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (text == nullptr) return std::nullopt;
  std::size_t length = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), length);
  if (ec != std::errc() || *end != '\0') return std::nullopt;
  return length;
}

// Two Content-Length headers that disagree make the request's end ambiguous: a proxy in front that took
// the other one would see a different request than we do.
bool lengthsDisagree(MHD_Connection* connection) {
  struct Lengths {
    const char* first = nullptr;
    bool disagree = false;
  } lengths;
  MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* context, MHD_ValueKind, const char* name, const char* value) -> MHD_Result {
        auto& seen = *static_cast<Lengths*>(context);
        if (name == nullptr || value == nullptr || !equalsIgnoringCase(name, MHD_HTTP_HEADER_CONTENT_LENGTH))
          return MHD_YES;
        // Values are compared as text, so "5" twice agrees but "5" and "05" do not. MHD_NO ends
        // the walk, as one mismatch settles it.
        if (seen.first == nullptr) {
          seen.first = value;
        } else if (std::strcmp(seen.first, value) != 0) {
          seen.disagree = true;
          return MHD_NO;
        }
        return MHD_YES;
      },
      &lengths);
  return lengths.disagree;
}

// A chunked body has no length in advance, so Transfer-Encoding alone counts as announcing one. A
// Content-Length of 0 does not.
bool announcesBody(MHD_Connection* connection) {
  auto length = announcedLength(connection);
  return (length && *length > 0) ||
         MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

struct PeerAddress {
  std::string address;
  int port = 0;
};

// Without a known IPv4 or IPv6 peer the address stays empty, which the log shows as "-", and the
// port stays 0.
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

MHD_Result collectHeader(void* list, MHD_ValueKind, const char* name, const char* value) {
  static_cast<HeaderList*>(list)->emplace_back(name, value ? value : "");
  return MHD_YES;
}

// SERVER_NAME: the Host header without its port, else the address the server listens on.
std::string serverNameOf(const HeaderList& headers, const std::string& fallback) {
  // The first non-empty Host decides. "shop:8080" gives "shop"; "[::1]:8080" gives "[::1]",
  // handled apart because a cut at the first colon would leave only "[".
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
    : extension_(extension), log_(log), settings_(std::move(settings)) {
  const bool tls = !settings_.tlsCertPem.empty();
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* address = nullptr;
  // A thread per connection lets an extension call block without holding up other clients. poll
  // avoids the descriptor ceiling of select, and drain() needs ITC, through which
  // MHD_quiesce_daemon wakes the listening thread.
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC |
                   MHD_USE_ERROR_LOG;
  // inet_pton takes numeric forms only, so a host name fails both tests and ends in the usage
  // error; no name lookup takes place.
  if (inet_pton(AF_INET, settings_.listen.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(settings_.port));
    address = reinterpret_cast<const sockaddr*>(&v4);
  } else if (inet_pton(AF_INET6, settings_.listen.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(settings_.port));
    address = reinterpret_cast<const sockaddr*>(&v6);
    flags |= MHD_USE_IPv6;
  } else {
    throw usageError("--listen needs a numeric IPv4 or IPv6 address");
  }
  if (tls) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
      throw StartupError("this libmicrohttpd was built without TLS", kExitUsage);
    flags |= MHD_USE_TLS;
  }
  // The array ends at its first MHD_OPTION_END, so without TLS the first entry already closes it
  // and the PEM pointers go unused.
  MHD_OptionItem tlsOptions[] = {
      {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(settings_.tlsCertPem.c_str())},
      {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0, const_cast<char*>(settings_.tlsKeyPem.c_str())},
      {MHD_OPTION_END, 0, nullptr},
  };

  daemon_.reset(MHD_start_daemon(
      flags, static_cast<uint16_t>(settings_.port), nullptr, nullptr, &HttpServer::onRequest, this,
      MHD_OPTION_EXTERNAL_LOGGER, &logDaemonMessage, nullptr,  // first, so that it takes every message
      MHD_OPTION_SOCK_ADDR, address,
      MHD_OPTION_CONNECTION_TIMEOUT, settings_.connectionTimeoutSeconds,
      MHD_OPTION_CONNECTION_LIMIT, settings_.connectionLimit,
      MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::onRequestLine, this,
      MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::onCompleted, this,
      MHD_OPTION_ARRAY, tlsOptions,
      MHD_OPTION_END));
  if (!daemon_) throw serverNotStarted(settings_.listen, settings_.port, tls);
  // With port 0 the system picks a free port, so the real one is asked for; url() and the
  // extension's server port rely on it.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : settings_.port;
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url() const {
  bool v6 = settings_.listen.find(':') != std::string::npos;
  std::string host = v6 ? "[" + settings_.listen + "]" : settings_.listen;
  return std::string(settings_.tlsCertPem.empty() ? "http://" : "https://") + host + ":" + std::to_string(port_);
}

// Returns how many requests still run when the wait ends, 0 if all finished. stopping_ is set
// first, so that new requests on open connections get a 503 from firstCall; then the daemon stops
// accepting, and only then does the wait begin. A repeated call waits again without quiescing
// twice.
int HttpServer::drain(std::chrono::seconds timeout) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (daemon_ && quiescedSocket_ == MHD_INVALID_SOCKET) quiescedSocket_ = MHD_quiesce_daemon(daemon_.get());
  std::unique_lock lock(mutex_);
  idle_.wait_for(lock, timeout, [this] { return running_.load() == 0; });
  return running_.load();
}

void HttpServer::stop() {
  // The daemon goes first, because its threads may use the listen socket until they have ended.
  // After quiescing, closing that socket falls to this class. A second call, as from the
  // destructor, finds nothing left to do.
  daemon_.reset();
  if (quiescedSocket_ != MHD_INVALID_SOCKET) {
    close(quiescedSocket_);
    quiescedSocket_ = MHD_INVALID_SOCKET;
  }
}

// Takes the raw target here because the url given to onRequest is already decoded and lacks the
// query. The increment of running_ is matched by the decrement in finished().
void* HttpServer::onRequestLine(void* self, const char* uri, MHD_Connection*) {
  auto& server = *static_cast<HttpServer*>(self);
  auto request = std::make_unique<ServerRequest>();
  request->rawTarget = uri ? uri : "";
  ++server.running_;
  return request.release();  // back in onCompleted
}

void HttpServer::onCompleted(void* self, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  std::unique_ptr<ServerRequest> request(static_cast<ServerRequest*>(*context));
  *context = nullptr;
  if (!request) return;
  auto& server = *static_cast<HttpServer*>(self);
  server.finished(*request);
}

void HttpServer::finished(ServerRequest& request) {
  // Status 0 means the request ended without an answer. It is neither logged nor measured, but
  // must still leave running_, or drain() would wait for it until the timeout.
  if (request.status != 0) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - request.started).count();
    metrics_.record(request.status, seconds);
    log_.request({request.address, request.method, request.path, request.protocol, request.status, request.bytes,
                  request.referer, request.userAgent, seconds});
  }
  // stopping_ is read after the count: a drain() that set it before sees the count at 0 itself.
  if (--running_ == 0 && stopping_.load()) {
    // Without the mutex, the notification could fall between drain()'s test of running_ and its
    // going to sleep, and be lost.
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
  if (!request->headersSeen) {
    request->protocol = version ? version : "";
    return server.firstCall(connection, *request, method);
  }
  // Each call with data brings one piece, and setting the size to 0 reports it as consumed. With a
  // limit of 100 and pieces of 60, the first is kept, the second would make 120 and is dropped,
  // and the third raises dropped to 120, so MHD_NO closes the connection without an answer.
  if (*uploadDataSize > 0) {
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
  if (request->status != 0) return MHD_YES;
  if (request->bodyTooLarge)
    return server.answerByHost(connection, *request, MHD_HTTP_CONTENT_TOO_LARGE,
                               bodyTooLargeBody(server.settings_.bodyLimit));
  return server.callExtension(connection, *request, version);
}

// Decides everything that can be decided before the body is read. MHD_YES without a queued answer
// asks for the body. The log fields are filled before the first check, so that refused requests
// are logged with them too.
MHD_Result HttpServer::firstCall(MHD_Connection* connection, ServerRequest& request, const char* method) {
  request.headersSeen = true;
  request.method = method ? method : "";
  PeerAddress peer = peerOf(connection);
  request.address = std::move(peer.address);
  request.port = peer.port;
  request.path = request.rawTarget.substr(0, request.rawTarget.find('?'));
  for (auto [name, field] : {std::pair{MHD_HTTP_HEADER_REFERER, &request.referer},
                             std::pair{MHD_HTTP_HEADER_USER_AGENT, &request.userAgent}}) {
    if (const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name)) *field = value;
  }
  auto target = parseRequestTarget(request.rawTarget);
  if (!target) return answerByHost(connection, request, MHD_HTTP_BAD_REQUEST, badRequestBody());
  request.query = target->query;
  // Tested before the operator endpoints, so once drain() has begun those get the 503 as well.
  if (stopping_.load()) return answerByHost(connection, request, MHD_HTTP_SERVICE_UNAVAILABLE, shuttingDownBody());
  if (OperatorEndpoints::handles(target->path)) return answerOperator(connection, request, target->path);
  auto below = pathBelowMount(target->path, settings_.mount);
  if (!below) return answerByHost(connection, request, MHD_HTTP_NOT_FOUND, notFoundBody());
  request.pathInfo = std::move(*below);
  if (lengthsDisagree(connection)) return answerByHost(connection, request, MHD_HTTP_BAD_REQUEST, badRequestBody());
  // Refusing on the announced length spares the transfer. A chunked body has none, so onRequest
  // applies the limit while it arrives.
  auto length = announcedLength(connection);
  if (length && *length > settings_.bodyLimit) {
    refusals_.count(RefusalKind::BodyLimit);
    return answerByHost(connection, request, MHD_HTTP_CONTENT_TOO_LARGE, bodyTooLargeBody(settings_.bodyLimit));
  }
  if (length) request.body.reserve(*length);
  return MHD_YES;
}

MHD_Result HttpServer::callExtension(MHD_Connection* connection, ServerRequest& request, const char* version) {
  RequestFacts facts;
  facts.method = request.method;
  facts.protocol = version ? version : "HTTP/1.1";
  facts.scriptName = settings_.mount;
  facts.pathInfo = request.pathInfo;
  facts.query = request.query;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &facts.headers);
  facts.remoteAddress = request.address;
  facts.remotePort = request.port;
  facts.localAddress = settings_.listen;
  facts.serverName = serverNameOf(facts.headers, settings_.listen);
  facts.serverPort = port_;
  facts.https = !settings_.tlsCertPem.empty();
  facts.body = std::move(request.body);

  ExtensionRequest call(std::move(facts));
  ExtensionResponse answer = call.run(extension_);

  // Read before the move below, which leaves the body's size unspecified.
  std::size_t bytes = answer.body.size();
  ResponsePtr response = makeResponse(std::move(answer.body));
  if (!response) return MHD_NO;
  for (const auto& [name, value] : answer.headers) {
    // libmicrohttpd frames the body itself: it counts the bytes and may close the connection.
    if (equalsIgnoringCase(name, MHD_HTTP_HEADER_CONTENT_LENGTH) ||
        equalsIgnoringCase(name, MHD_HTTP_HEADER_TRANSFER_ENCODING))
      continue;
    // A refused header is reported and left out; the rest of the answer still goes to the client.
    if (MHD_add_response_header(response.get(), name.c_str(), value.c_str()) != MHD_YES)
      std::fprintf(stderr, "extension-host: %s\n", badResponseHeader("header \"" + name + "\" refused").c_str());
  }
  request.status = answer.status;
  request.bytes = bytes;
  // The queue holds its own reference, so releasing response on return does not free a body still
  // being sent.
  return MHD_queue_response(connection, static_cast<unsigned>(answer.status), response.get());
}

MHD_Result HttpServer::answerByHost(MHD_Connection* connection, ServerRequest& request, int status,
                                    const std::string& body, const char* contentType) {
  // This asks what was announced, not what was read, so a 413 given after a chunked body was
  // dropped to its end also closes the connection. A 503 closes it even without a body, so that
  // clients do not linger on a server that is going away.
  bool bodyPending = announcesBody(connection);
  ResponsePtr response = makeResponse(body);
  if (!response) return MHD_NO;
  MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  // A body we do not read must not be taken for the next request.
  if (bodyPending || status == MHD_HTTP_SERVICE_UNAVAILABLE)
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close");
  request.status = status;
  request.bytes = body.size();
  return MHD_queue_response(connection, static_cast<unsigned>(status), response.get());
}

// Gives 0 once stop() has released the daemon, which can then no longer be asked.
std::size_t HttpServer::openConnections() const {
  if (!daemon_) return 0;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return info ? info->num_connections : 0;
}

// metrics_ does not yet count this request, since finished() records it only after the answer.
// Going through answerByHost sets its status and size, so it is logged like other requests.
MHD_Result HttpServer::answerOperator(MHD_Connection* connection, ServerRequest& request, const std::string& path) {
  ServerGauges gauges;
  gauges.openConnections = openConnections();
  gauges.requestsInFlight = requestsInFlight();
  gauges.draining = drainState_.draining();
  OperatorAnswer answer =
      operatorEndpoints_.answer(request.method, path, request.address, gauges, metrics_, refusals_);
  return answerByHost(connection, request, answer.status, answer.body, answer.contentType.c_str());
}

}  // namespace multisoap::exthost
