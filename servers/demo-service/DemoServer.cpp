#include "DemoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "ConnectionState.h"
#include "DemoErrors.h"
#include "ServiceAddress.h"
#include "ServicePaths.h"
#include "SoapPostCheck.h"
#include "servers/common/AddressKey.h"

namespace multisoap::demo {

// What one request accumulates between libmicrohttpd's calls.
struct DemoServer::Request {
  std::string body;
  bool tooLarge = false;
  std::size_t dropped = 0;  // bytes read past the limit
};

namespace {

// What the request-line notification leaves as the request's context: the head has begun, and the
// first call of the handler is still to come.
char requestLineMarker;

constexpr char kAllowed[] = "GET, HEAD, POST";

struct ResponseDeleter {
  void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDeleter>;

MHD_Result send(MHD_Connection* connection, const HttpReply& reply) {
  ResponsePtr response(MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                       MHD_RESPMEM_MUST_COPY));
  if (!response) return MHD_NO;
  MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType);
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response.get(), name.c_str(), value.c_str());
  return MHD_queue_response(connection, reply.status, response.get());
}

HttpReply overConnectionLimit() {
  return {MHD_HTTP_SERVICE_UNAVAILABLE, kTextContentType, overConnectionLimitText(),
          {{MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(kRefusalRetryAfterSeconds)},
           {MHD_HTTP_HEADER_CONNECTION, "close"}}};
}

HttpReply tooLarge() { return {MHD_HTTP_CONTENT_TOO_LARGE, kTextContentType, bodyTooLargeText(kMaxRequestBody), {}}; }

bool announcedTooLarge(MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!length) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long announced = std::strtoull(length, &end, 10);
  return errno == ERANGE || announced > kMaxRequestBody;
}

struct ListenAddress {
  sockaddr_storage storage{};
  bool ipv6 = false;
};

ListenAddress toSocketAddress(const std::string& host, std::uint16_t port) {
  ListenAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.ipv6 = true;
  } else {
    throw std::invalid_argument("not a numeric IPv4 or IPv6 address: " + host);
  }
  return address;
}

// Fails when something else holds the port, before the daemons bind it with SO_REUSEPORT (which
// another program of the same user could share); returns the port, picked by the system for 0.
std::uint16_t claimPort(const ListenAddress& address) {
  const int family = address.ipv6 ? AF_INET6 : AF_INET;
  const int probe = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return 0;
  // As the daemons do: connections of an earlier run still in TIME_WAIT do not hold the port, a
  // listening socket does.
  int one = 1;
  ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage bound = address.storage;
  socklen_t length = address.ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  std::uint16_t port = 0;
  if (::bind(probe, reinterpret_cast<const sockaddr*>(&address.storage), length) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    port = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  const int error = errno;
  ::close(probe);
  errno = port ? 0 : error;
  return port;
}

void setPort(ListenAddress& address, std::uint16_t port) {
  if (address.ipv6)
    reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
}

// The address the client reached, "ADDR:PORT" or "[ADDR]:PORT", which names the service when the
// request's Host does not.
std::string localAddressOf(MHD_Connection* connection, const std::string& fallback) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (!info || ::getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return fallback;
  char text[INET6_ADDRSTRLEN] = {};
  if (local.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (local.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  return fallback;
}

MHD_Result findWsdlArgument(void* found, MHD_ValueKind, const char* key, const char*) {
  if (key && (std::strcmp(key, "wsdl") == 0 || std::strcmp(key, "WSDL") == 0)) {
    *static_cast<bool*>(found) = true;
    return MHD_NO;  // stop looking
  }
  return MHD_YES;
}

bool asksForWsdl(MHD_Connection* connection) {
  bool found = false;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, findWsdlArgument, &found);
  return found;
}

}  // namespace

DemoServer::DemoServer(const std::string& listenAddress, std::uint16_t port, const ServerLimits& limits,
                       MyInterfaceService& service)
    : service_(service),
      host_(listenAddress),
      guard_({limits.maxConnections, limits.maxConnectionsPerAddress, limits.headTimeout}),
      lateHeads_(guard_, limits.headTimeout) {
  ListenAddress address = toSocketAddress(listenAddress, port);
  port_ = claimPort(address);
  if (!port_) {
    throw std::runtime_error(cannotListenText(listenAddress, port, errno));
  }
  setPort(address, port_);
  // No library log: it would report every client that hangs up mid-request. The limits are counted
  // across all daemons here; each daemon's own limit only keeps it within the open-file limit.
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  for (unsigned i = 0; i < std::max(1u, limits.threads); ++i) {
    daemons_.emplace_back(MHD_start_daemon(flags, port_, nullptr, nullptr, &DemoServer::onRequest, this,
                                           MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address.storage),
                                           MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u,
                                           MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
                                           MHD_OPTION_CONNECTION_LIMIT, limits.maxConnections + kMaxWaitingRefusals,
                                           MHD_OPTION_NOTIFY_COMPLETED, &DemoServer::onCompleted, this,
                                           MHD_OPTION_NOTIFY_CONNECTION, &DemoServer::onConnection, this,
                                           MHD_OPTION_URI_LOG_CALLBACK, &DemoServer::onRequestLine, this,
                                           MHD_OPTION_END));
    if (!daemons_.back()) {
      const int error = errno;
      daemons_.clear();
      throw std::runtime_error(cannotListenText(listenAddress, port_, error));
    }
  }
}

DemoServer::~DemoServer() { daemons_.clear(); }

namespace {

ConnectionState* stateOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

}  // namespace

std::string DemoServer::url() const {
  bool ipv6 = host_.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

MHD_Result DemoServer::onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                                 const char*, const char* uploadData, std::size_t* uploadDataSize,
                                 void** requestContext) {
  // Nothing may escape into the C library: an unexpected failure closes the connection. Views, not
  // strings: the handler runs several times for each request.
  try {
    return static_cast<DemoServer*>(self)->handle(connection, url ? url : "", method ? method : "", uploadData,
                                                  uploadDataSize, requestContext);
  } catch (const std::exception&) {
    return MHD_NO;
  }
}

void DemoServer::onCompleted(void*, MHD_Connection* connection, void** requestContext,
                             MHD_RequestTerminationCode reason) {
  if (*requestContext != &requestLineMarker) std::unique_ptr<Request> finished(static_cast<Request*>(*requestContext));
  *requestContext = nullptr;
  ConnectionState* state = stateOf(connection);
  // Waiting for the next request counts against its head.
  if (state && reason == MHD_REQUEST_TERMINATED_COMPLETED_OK) tools::ConnectionGuard::nextHeadDue(*state);
}

void DemoServer::onConnection(void* self, MHD_Connection* connection, void** socketContext,
                              MHD_ConnectionNotificationCode code) {
  auto& server = *static_cast<DemoServer*>(self);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    try {
      auto state = std::make_unique<ConnectionState>();
      state->address = tools::addressKey(client ? client->client_addr : nullptr);
      const bool admitted = server.guard_.admit(state->address) == tools::Admission::Admitted;
      // A refused connection counts too while it is open, as every connection does here.
      if (!admitted) server.guard_.hold(state->address);
      if (fd) {
        state->socket = fd->connect_fd;
        server.guard_.watch(*state);
      }
      if (!admitted) {
        // A few wait for their head to hear why; the rest are closed at once, costing nothing more.
        if (server.waitingRefusals_.fetch_add(1) < kMaxWaitingRefusals) {
          state->refused = true;
          tools::ConnectionGuard::shorten(*state, kRefusalHeadTime);
        } else {
          server.waitingRefusals_.fetch_sub(1);
          tools::ConnectionGuard::lateNow(*state);
          LateHeads::close(state->socket);
        }
      }
      *socketContext = state.release();  // owned from here on by the closed notification
    } catch (const std::exception&) {
      *socketContext = nullptr;  // out of memory: this connection goes without a deadline
    }
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    std::unique_ptr<ConnectionState> state(static_cast<ConnectionState*>(*socketContext));
    *socketContext = nullptr;
    if (!state) return;
    if (state->refused) server.waitingRefusals_.fetch_sub(1);
    server.guard_.unwatch(*state);
    server.guard_.release(state->address);
  }
}

void* DemoServer::onRequestLine(void*, const char*, MHD_Connection* connection) {
  if (ConnectionState* state = stateOf(connection)) tools::ConnectionGuard::headBegins(*state);
  return &requestLineMarker;
}

HttpReply DemoServer::answerGet(MHD_Connection* connection, const std::string& path) const {
  if (!asksForWsdl(connection)) return service_.describe(path);
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  const std::string local = localAddressOf(connection, url().substr(std::strlen("http://")));
  return service_.wsdl(serviceAddress(host, local, path));
}

MHD_Result DemoServer::handle(MHD_Connection* connection, std::string_view url, std::string_view method,
                              const char* uploadData, std::size_t* uploadDataSize, void** requestContext) {
  if (!*requestContext || *requestContext == &requestLineMarker) {
    // First call, headers only: everything but a SOAP call is answered at once.
    ConnectionState* state = stateOf(connection);
    // Late: the watch has counted it and is having the library close it; MHD_NO closes it now.
    if (state && !tools::ConnectionGuard::headCompleted(*state)) return MHD_NO;
    *requestContext = nullptr;
    if (state && state->refused) return send(connection, overConnectionLimit());
    if (!isServicePath(url)) return send(connection, {MHD_HTTP_NOT_FOUND, kTextContentType, notFoundText(), {}});
    if (method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD)
      return send(connection, answerGet(connection, std::string(url)));
    if (method != MHD_HTTP_METHOD_POST)
      return send(connection, {MHD_HTTP_METHOD_NOT_ALLOWED, kTextContentType, methodNotAllowedText(kAllowed),
                               {{MHD_HTTP_HEADER_ALLOW, kAllowed}}});
    if (auto refused = refusedSoapPost(
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE),
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "SOAPAction")))
      return send(connection, *refused);
    if (announcedTooLarge(connection)) return send(connection, tooLarge());
    auto fresh = std::make_unique<Request>();
    *requestContext = fresh.release();  // owned from here on by onCompleted
    return MHD_YES;
  }

  auto* request = static_cast<Request*>(*requestContext);
  if (*uploadDataSize > 0) {
    // A body without announced length that grows too large is read on and discarded, so that the
    // 413 reaches a client still sending; but only for so long, or an endless stream pins the thread.
    if (!request->tooLarge && request->body.size() + *uploadDataSize > kMaxRequestBody) {
      request->tooLarge = true;
      std::string().swap(request->body);
    }
    if (!request->tooLarge) {
      request->body.append(uploadData, *uploadDataSize);
    } else {
      request->dropped += *uploadDataSize;
      if (request->dropped > kMaxRequestBody) return MHD_NO;
    }
    *uploadDataSize = 0;
    return MHD_YES;
  }

  if (request->tooLarge) return send(connection, tooLarge());
  return send(connection, service_.call(request->body));
}

}  // namespace multisoap::demo
