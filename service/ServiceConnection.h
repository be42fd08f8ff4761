// One connection of a transport session to its service: the libcurl easy handle that holds it,
// counted process-wide from its opening to its closing, wherever it is closed.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>

namespace multisoap {

struct ServiceConnectionCloser {
  void operator()(CURL* handle) const noexcept;  // closes the connection and counts it out
};
using ServiceConnection = std::unique_ptr<CURL, ServiceConnectionCloser>;

// A fresh handle, counted; null when libcurl cannot make one.
ServiceConnection openServiceConnection();

// Connections open now, in use or idle.
std::size_t openServiceConnections();

}  // namespace multisoap
