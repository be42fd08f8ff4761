// One transport session's libcurl easy handle and the connections it holds to its service, each
// counted process-wide from its opening to its closing, wherever it is closed. A URL set ends the
// connection but keeps the handle: a fresh handle costs libcurl a new connection cache, whose
// internal wake-up socket pair is made and closed again, for every call.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "extension/soap/CurlHandles.h"

namespace multisoap {

class ServiceConnection {
 public:
  // A fresh handle whose sockets are counted; null when libcurl cannot make one.
  static std::unique_ptr<ServiceConnection> open();

  // Closes the connections, if any are still open, and the handle.
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  CURL* handle() const { return handle_.get(); }

  // Ends the handle's connection at once: the peer sees it reset now. The handle stays usable;
  // libcurl finds the connection dead at the next call, lets its socket go and opens a new one.
  void endConnection();
  // libcurl keeps a connection that has not been ended.
  bool connected();

 private:
  ServiceConnection() = default;

  static curl_socket_t onOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int onCloseSocket(void* self, curl_socket_t socket);

  struct Socket {
    curl_socket_t fd;
    bool ended;  // shut down by endConnection and counted out; libcurl still has to close it
  };
  // The socket of the connection libcurl keeps for the next call; null when it keeps none.
  Socket* activeSocket();

  std::vector<Socket> sockets_;  // usually one; while connecting, one per address tried
  CurlEasyHandle handle_;        // last: its cleanup closes sockets through onCloseSocket
};

using ServiceConnectionPtr = std::unique_ptr<ServiceConnection>;

// Connections open now, in use or idle.
std::size_t openServiceConnections();

}  // namespace multisoap
