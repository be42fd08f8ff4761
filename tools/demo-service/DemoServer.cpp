/*
 * Runs the demo SOAP service on libmicrohttpd with one thread per connection, so the service can
 * be called from several threads at once. For each request the library calls onRequest repeatedly:
 * with the headers only, then with pieces of the body, then with no data left. Anything but a POST
 * to a service path is answered on the first call. A POST gets a Request that gathers the body
 * until the service can take it whole, and onCompleted deletes it however the request ended.
 */
#include "DemoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "DemoErrors.h"
#include "ServicePaths.h"

namespace multisoap::demo {

// What one request accumulates between libmicrohttpd's calls.
struct DemoServer::Request {
  std::string body;
  // Once set it stays set: the body gathered so far is given up and later pieces are only counted.
  bool tooLarge = false;
  std::size_t dropped = 0;  // bytes read past the limit
};

namespace {

// Used for both the Allow header and the text of the 405 answer, so the two agree.
constexpr char kAllowed[] = "GET, HEAD, POST";

// Gives up only the creator's reference. A queued response has one of its own and lives until the
// library is done with it, so send can let go right after queueing.
struct ResponseDeleter {
  void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDeleter>;

MHD_Result send(MHD_Connection* connection, const HttpReply& reply) {
  // The library must copy the body: reply is often a temporary, gone before the bytes are sent.
  ResponsePtr response(MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                       MHD_RESPMEM_MUST_COPY));
  if (!response) return MHD_NO;
  MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response.get(), name.c_str(), value.c_str());
  return MHD_queue_response(connection, reply.status, response.get());
}

HttpReply tooLarge() { return {MHD_HTTP_CONTENT_TOO_LARGE, kTextContentType, bodyTooLargeText(kMaxRequestBody), {}}; }

bool announcedTooLarge(MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!length) return false;
  // strtoull reports overflow only through errno and does not clear it on success, so an old
  // ERANGE would make a small length look too large.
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
  // Both pointers look at the same storage; the family is written only once inet_pton has accepted
  // the text as that kind of address.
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

}  // namespace

// The service is held by reference and must outlive the server. An address that is not numeric
// throws before the daemon starts.
DemoServer::DemoServer(const std::string& listenAddress, std::uint16_t port, MyInterfaceService& service)
    : service_(service), host_(listenAddress) {
  ListenAddress address = toSocketAddress(listenAddress, port);
  // No library log: it would report every client that hangs up mid-request.
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO_INTERNAL_THREAD;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  // The library binds to the address given as an option, which already holds the port. It keeps
  // this for its callbacks, so the server must stay where it is while the daemon runs.
  daemon_.reset(MHD_start_daemon(flags, port, nullptr, nullptr, &DemoServer::onRequest, this,
                                 MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address.storage),
                                 MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                                 MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                                 MHD_OPTION_NOTIFY_COMPLETED, &DemoServer::onCompleted, this,
                                 MHD_OPTION_END));
  if (!daemon_) {
    // Saved first, because building the message could change errno.
    int error = errno;
    throw std::runtime_error("cannot listen on " + listenAddress + " port " + std::to_string(port) +
                             (error ? ": " + std::string(std::strerror(error)) : std::string()));
  }
  // With port 0 the system picks the port, so the daemon is asked which one it got; url() needs
  // the real number.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : port;
}

DemoServer::~DemoServer() = default;

std::string DemoServer::url() const {
  bool ipv6 = host_.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

MHD_Result DemoServer::onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                                 const char*, const char* uploadData, std::size_t* uploadDataSize,
                                 void** requestContext) {
  // Nothing may escape into the C library: an unexpected failure closes the connection.
  try {
    // A std::string cannot be built from a null pointer, hence the empty text in its place.
    return static_cast<DemoServer*>(self)->handle(connection, url ? url : "", method ? method : "", uploadData,
                                                  uploadDataSize, requestContext);
  } catch (const std::exception&) {
    return MHD_NO;
  }
}

void DemoServer::onCompleted(void*, MHD_Connection*, void** requestContext, MHD_RequestTerminationCode) {
  // A request answered on its first call has no Request; the pointer is then null and nothing is
  // deleted.
  std::unique_ptr<Request> finished(static_cast<Request*>(*requestContext));
  *requestContext = nullptr;
}

MHD_Result DemoServer::handle(MHD_Connection* connection, const std::string& url, const std::string& method,
                              const char* uploadData, std::size_t* uploadDataSize, void** requestContext) {
  // The library starts each request with a null context, which is how the first call is told from
  // later ones.
  auto* request = static_cast<Request*>(*requestContext);
  if (!request) {
    // First call, headers only: everything but a SOAP call is answered at once.
    if (!isServicePath(url)) return send(connection, {MHD_HTTP_NOT_FOUND, kTextContentType, notFoundText(), {}});
    if (method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD)
      return send(connection, service_.describe(url));
    if (method != MHD_HTTP_METHOD_POST)
      return send(connection, {MHD_HTTP_METHOD_NOT_ALLOWED, kTextContentType, methodNotAllowedText(kAllowed),
                               {{MHD_HTTP_HEADER_ALLOW, kAllowed}}});
    // Refuses by the announced length before a Request exists; a body without one is measured as
    // it arrives.
    if (announcedTooLarge(connection)) return send(connection, tooLarge());
    auto fresh = std::make_unique<Request>();
    *requestContext = fresh.release();  // owned from here on by onCompleted
    // Going on without a queued response asks the library for the body.
    return MHD_YES;
  }

  if (*uploadDataSize > 0) {
    // A body without announced length that grows too large is read on and discarded, so that the
    // 413 reaches a client still sending; but only for so long, or an endless stream pins the thread.
    if (!request->tooLarge && request->body.size() + *uploadDataSize > kMaxRequestBody) {
      request->tooLarge = true;
      // Swapping with an empty string gives the memory back, which clear() need not do.
      std::string().swap(request->body);
    }
    if (!request->tooLarge) {
      request->body.append(uploadData, *uploadDataSize);
    } else {
      request->dropped += *uploadDataSize;
      // The piece that crossed the limit counts as dropped too. MHD_NO closes the connection
      // without an answer.
      if (request->dropped > kMaxRequestBody) return MHD_NO;
    }
    *uploadDataSize = 0;
    // The zero above marks the piece as taken; bytes left uncounted there would be offered again.
    return MHD_YES;
  }

  // No data is left, so the body is complete and the answer can be queued.
  if (request->tooLarge) return send(connection, tooLarge());
  return send(connection, service_.call(request->body));
}

}  // namespace multisoap::demo
