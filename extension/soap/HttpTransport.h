// The HTTP transport of the SOAP client: one kept-alive transport session (a connection of a libcurl
// easy handle) that lives from the first call until the URL is set, a send or receive fails, or the
// transport ends. Between calls its connection waits among the process's idle connections
// (IdleConnections), which may close it to make room; the next call then opens a new one, as after a
// URL set. A URL set closes the connection but keeps its handle for the next call's connection.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "extension/soap/CurlHandles.h"
#include "extension/soap/EndpointUrl.h"
#include "extension/soap/IdleConnections.h"
#include "extension/soap/OptionSet.h"
#include "extension/soap/ServiceConnection.h"

namespace multisoap {

enum class THttpTransportOption {
  // Would accept https certificates with a wrong host name or date. Certificates are verified in
  // full all the same: the endpoints are http, and a relaxed check would only invite interception.
  soIgnoreInvalidCerts,
  // Would look the endpoint up again in a UDDI registry after 404, 405 or 410; it needs a UDDI
  // operator and binding key, which this transport does not have, so it never acts.
  soAutoCheckAccessPointViaUDDI,
};

struct HttpReply {
  int statusCode = 0;
  std::string contentType;  // empty when the reply has none
  std::string body;
};

class THttpTransport {
 public:
  static constexpr std::size_t kPieceBytes = 32768;                // larger bodies go out in pieces
  static constexpr std::size_t kMaxReplyBytes = 64u * 1024 * 1024;  // whole replies are held in memory
  // An exchange slower than this for the stall time (TransportTimeouts) ends the call: a peer that
  // trickles a byte now and then would otherwise hold the request's thread for ever. libcurl takes
  // the rate over its last few seconds, so the call may end up to five seconds after the stall time.
  static constexpr long kStallFloorBytesPerSecond = 64;

  THttpTransport();
  ~THttpTransport();
  THttpTransport(const THttpTransport&) = delete;
  THttpTransport& operator=(const THttpTransport&) = delete;

  // Stored settings.
  std::string Agent = "SOAP Runtime 1.2";
  bool UseUTF8InHeader = false;
  OptionSet<THttpTransportOption> InvokeOptions{THttpTransportOption::soIgnoreInvalidCerts,
                                                THttpTransportOption::soAutoCheckAccessPointViaUDDI};
  std::string UserName;
  std::string Password;
  std::string Proxy;        // empty: the environment's proxy settings apply
  std::string ProxyByPass;  // hosts reached without the proxy

  // Closes the transport session, then takes the URL apart; an invalid URL is kept as text, but
  // every call to it fails with the invalid-url error until another URL is set.
  void setURL(std::string_view url);
  // As setURL, for a URL taken apart before (by parseEndpointUrl).
  void setEndpoint(const EndpointUrl& endpoint);
  const std::string& URL() const { return url_; }

  void setSoapAction(std::string soapAction) { soapAction_ = std::move(soapAction); }
  const std::string& SoapAction() const { return soapAction_; }

  // One POST of body to the URL: opens the transport session if needed, sends, receives the whole
  // reply and checks its status and content type. Any failure closes the transport session; after
  // a call that passed the checks, its connection waits among the idle connections.
  HttpReply execute(std::string_view body);

  // Closes the connection and lets its handle go; the header list may stay: it belongs to no connection.
  void closeSession();
  // Open, or idle and not yet closed to make room for others.
  bool sessionOpen() const;
  // Takes the transport session out, from among the idle connections too, to be closed wherever its
  // owner is destroyed (for an idle transport, so that closing happens outside the caller's lock);
  // the next call opens a new one. Null when none is open.
  std::shared_ptr<void> detachSession();

 private:
  HttpReply exchange(std::string_view body);
  // As a URL set closes the session: the connection ends, its handle stays for the next call.
  void endSession();
  // The handle kept from a URL set, else the session's parked connection if it is still there, else a
  // new one.
  void resumeOrOpenSession();
  void openSession();
  // Hands the idle connection to the idle connections, unless the peer has closed it.
  void parkSession();

  std::string url_;
  std::optional<EndpointUrl> endpoint_;
  std::string soapAction_;
  CurlHeaderList headers_;  // declared before session_: the handle points at it until it is gone
  std::string headersAction_;  // the SOAPAction and charset choice headers_ was built for
  bool headersUtf8_ = false;
  ServiceConnectionPtr session_;  // while a call runs, taken back from the idle connections, or kept
                                 // without a connection from a URL set
  std::optional<IdleConnections::Ticket> parked_;  // the connection waiting among the idle ones
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
};

}  // namespace multisoap
