// The HTTP side: a libmicrohttpd daemon with a thread per connection that hands every request under
// the mount path to the extension on that thread.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "tools/extension-host/DrainState.h"
#include "tools/extension-host/Metrics.h"
#include "tools/extension-host/OperatorEndpoints.h"
#include "tools/extension-host/Refusals.h"

namespace multisoap::exthost {

class AccessLog;
class ExtensionLibrary;
struct ServerRequest;

struct ServerSettings {
  std::string mount = "/multisoap";
  std::string listen = "127.0.0.1";
  int port = 8080;
  std::string tlsCertPem;  // both empty: plain HTTP
  std::string tlsKeyPem;
  std::size_t bodyLimit = 1024 * 1024;
  unsigned connectionTimeoutSeconds = 30;  // idle or slow clients give their thread back
  unsigned connectionLimit = 512;          // far above the extension's 32, so its limit is what clients meet
};

class HttpServer {
 public:
  // Binds and starts serving; throws StartupError.
  HttpServer(const ExtensionLibrary& extension, AccessLog& log, ServerSettings settings);
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:8080"

  // Stops accepting connections, answers further requests on open connections with 503 and waits
  // up to timeout for the running ones; returns how many are still running.
  int drain(std::chrono::seconds timeout);
  // Closes every connection and joins the daemon's threads.
  void stop();

  // Operator hooks: /healthz answers 503 from beginDraining() on, while serving goes on as before.
  void beginDraining() { drainState_.beginDraining(); }
  const RefusalLog& refusals() const { return refusals_; }
  std::size_t openConnections() const;
  std::size_t requestsInFlight() const { return static_cast<std::size_t>(running_.load()); }

 private:
  static void* onRequestLine(void* self, const char* uri, MHD_Connection* connection);
  static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadDataSize, void** context);
  static void onCompleted(void* self, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode code);

  MHD_Result firstCall(MHD_Connection* connection, ServerRequest& request, const char* method);
  MHD_Result callExtension(MHD_Connection* connection, ServerRequest& request, const char* version);
  MHD_Result answerByHost(MHD_Connection* connection, ServerRequest& request, int status, const std::string& body,
                          const char* contentType = "text/plain; charset=utf-8");
  MHD_Result answerOperator(MHD_Connection* connection, ServerRequest& request, const std::string& path);
  void finished(ServerRequest& request);

  struct DaemonStopper {
    void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
  };

  const ExtensionLibrary& extension_;
  AccessLog& log_;
  ServerSettings settings_;
  std::unique_ptr<MHD_Daemon, DaemonStopper> daemon_;
  int port_ = 0;
  MHD_socket quiescedSocket_ = MHD_INVALID_SOCKET;  // ours to close once the daemon has stopped

  // Counted without a lock, since every request passes here three times; drain() waits on idle_
  // under mutex_, and the last request out notifies under it. Never held while the extension runs.
  std::mutex mutex_;
  std::condition_variable idle_;
  std::atomic<int> running_{0};  // requests between their request line and the end of their answer
  std::atomic<bool> stopping_{false};

  // Operator side: refusals, drain state, metrics and the endpoints that report them.
  RefusalLog refusals_;
  DrainState drainState_;
  Metrics metrics_;
  OperatorEndpoints operatorEndpoints_{OperatorEndpoints::trustedProxiesFromEnvironment()};
};

}  // namespace multisoap::exthost
